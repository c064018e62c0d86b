// Wave64 files: chunks named by 16-byte GUIDs, whose 64-bit sizes count their 24-byte
// headers, aligned to 8 bytes. The GUIDs of the RIFF chunks are their four letters
// followed by one suffix; the file's own starts "riff".
#include <algorithm>
#include <array>

#include "format/riff_family.h"
#include "format/wav.h"

namespace vizezu {

namespace {

constexpr std::array<uint8_t, 12> CHUNK_SUFFIX{0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                               0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr std::array<uint8_t, 16> RIFF_GUID{'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                            0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr std::array<uint8_t, 16> WAVE_GUID{'w',  'a',  'v',  'e',  0xF3, 0xAC, 0xD3, 0x11,
                                            0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

constexpr RiffDialect W64{16, 8, true, 8, 40, CHUNK_SUFFIX, WAVE_GUID, false};

}  // namespace

bool is_w64(std::span<const uint8_t, CONTAINER_ID_SIZE> first) {
  return std::equal(first.begin(), first.end(), RIFF_GUID.begin());
}

AudioLayout read_w64_layout(ByteSource& in, std::span<const uint8_t, CONTAINER_ID_SIZE> first,
                            uint64_t head_limit, bool examine_after_audio) {
  return read_riff_layout(in, first, head_limit, examine_after_audio, W64);
}

}  // namespace vizezu
