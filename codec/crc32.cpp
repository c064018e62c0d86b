#include "codec/crc32.h"

#include <array>
#include <cstddef>

#include "codec/kernel_table.h"

namespace vizezu {

namespace {

// Slice-by-8: table[j][i] is the CRC register after byte i followed by j zero bytes,
// so eight bytes are folded in with eight independent lookups.
using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr SliceTables make_slices() {
  SliceTables t{};
  uint32_t base[256] = {};
  crc32_fill_table(base);
  for (int i = 0; i < 256; ++i) t[0][i] = base[i];
  for (int j = 1; j < 8; ++j) {
    for (int i = 0; i < 256; ++i) t[j][i] = (t[j - 1][i] >> 8) ^ t[0][t[j - 1][i] & 0xFF];
  }
  return t;
}

constexpr SliceTables SLICES = make_slices();

}  // namespace

// The plain kernel, and the tail of the carry-less multiplication's.
namespace plain {

uint32_t crc32_update(uint32_t reg, const uint8_t* p, std::size_t n) {
  const auto& t = SLICES;
  for (; n >= 8; n -= 8, p += 8) {
    const uint32_t lo =
        reg ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; --n, ++p) reg = (reg >> 8) ^ t[0][(reg ^ *p) & 0xFF];
  return reg;
}

}  // namespace plain

}  // namespace vizezu
