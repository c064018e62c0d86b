#include "format/crc32.h"

#include <array>

namespace vizezu {

namespace {

constexpr uint32_t POLYNOMIAL = 0xEDB88320u;

constexpr void fill_table(uint32_t table[256]) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ POLYNOMIAL : c >> 1;
    table[i] = c;
  }
}

// Slice-by-8: table[j][i] is the CRC register after byte i followed by j zero bytes,
// so eight bytes are folded in with eight independent lookups.
using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr SliceTables make_slices() {
  SliceTables t{};
  uint32_t base[256] = {};
  fill_table(base);
  for (int i = 0; i < 256; ++i) t[0][i] = base[i];
  for (int j = 1; j < 8; ++j) {
    for (int i = 0; i < 256; ++i) t[j][i] = (t[j - 1][i] >> 8) ^ t[0][t[j - 1][i] & 0xFF];
  }
  return t;
}

constexpr SliceTables SLICES = make_slices();

uint32_t update(uint32_t reg, const uint8_t* p, std::size_t n) {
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

// The register's change over zero bytes is linear over GF(2): a 32x32 bit matrix,
// squared for each power of two of the length (as in the well-known CRC combination).
using Matrix = std::array<uint32_t, 32>;

uint32_t times(const Matrix& m, uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; v != 0; ++i, v >>= 1) {
    if (v & 1) r ^= m[i];
  }
  return r;
}

Matrix square(const Matrix& m) {
  Matrix r{};
  for (int i = 0; i < 32; ++i) r[i] = times(m, m[i]);
  return r;
}

}  // namespace

void crc32_init(uint32_t table[256]) {
  fill_table(table);
}

uint32_t crc32(const uint8_t* bytes, std::size_t length) {
  return crc32_extend(0, bytes, length);
}

uint32_t crc32_extend(uint32_t crc, const uint8_t* bytes, std::size_t length) {
  return ~update(~crc, bytes, length);
}

uint32_t crc32_extend_zeros(uint32_t crc, uint64_t length) {
  // One zero bit: shift right, adding the polynomial when a one drops out.
  Matrix step{};
  step[0] = POLYNOMIAL;
  for (int i = 1; i < 32; ++i) step[i] = 1u << (i - 1);
  Matrix power = square(square(square(step)));  // one zero byte
  uint32_t reg = ~crc;
  for (; length != 0; length >>= 1) {
    if (length & 1) reg = times(power, reg);
    power = square(power);
  }
  return ~reg;
}

}  // namespace vizezu
