// The stream decoder over a whole compressed stream of the second version from memory:
// whatever the input's magic says, its fourth byte is made 2, so that every mutation
// lands in the decoder of verbatim, constant, cascade and predictor frames (8 to 32-bit
// samples). fuzz/decode_checks.h says what the input's first byte chooses and what is
// checked.
#include <cstddef>
#include <cstdint>

#include "decode_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return vizezu::fuzz::decode_input(data, size, 2);
}
