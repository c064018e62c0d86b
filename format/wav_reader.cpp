// RIFF/WAVE files: chunks of a four-byte identifier and a 32-bit size, padded to even
// lengths.
#include <cstring>

#include "format/riff_family.h"
#include "format/wav.h"

namespace vizezu {

namespace {

constexpr RiffDialect WAV{4, 4, false, 2, 12, {}, {}, false};

}  // namespace

bool is_wav(std::span<const uint8_t, CONTAINER_ID_SIZE> first) {
  return std::memcmp(first.data(), "RIFF", 4) == 0 && std::memcmp(first.data() + 8, "WAVE", 4) == 0;
}

AudioLayout read_wav_layout(ByteSource& in, std::span<const uint8_t, CONTAINER_ID_SIZE> first,
                            uint64_t head_limit, bool examine_after_audio) {
  return read_riff_layout(in, first, head_limit, examine_after_audio, WAV);
}

}  // namespace vizezu
