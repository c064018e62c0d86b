// The stream decoder over a whole compressed stream from memory, of either version as the
// input states it: fuzz/decode_checks.h says what the input's first byte chooses and what
// is checked.
#include <cstddef>
#include <cstdint>

#include "decode_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return vizezu::fuzz::decode_input(data, size, 0);
}
