// RF64 and BW64 files: RIFF/WAVE whose 32-bit sizes, when they hold 0xFFFFFFFF, stand
// for the 64-bit ones of a "ds64" chunk that comes first.
#include <cstring>

#include "format/riff_family.h"
#include "format/wav.h"

namespace vizezu {

namespace {

constexpr RiffDialect RF64{4, 4, false, 2, 12, {}, {}, true};

}  // namespace

bool is_rf64(std::span<const uint8_t, CONTAINER_ID_SIZE> first) {
  return (std::memcmp(first.data(), "RF64", 4) == 0 || std::memcmp(first.data(), "BW64", 4) == 0) &&
         std::memcmp(first.data() + 8, "WAVE", 4) == 0;
}

AudioLayout read_rf64_layout(ByteSource& in, std::span<const uint8_t, CONTAINER_ID_SIZE> first,
                             uint64_t head_limit, bool examine_after_audio) {
  return read_riff_layout(in, first, head_limit, examine_after_audio, RF64);
}

}  // namespace vizezu
