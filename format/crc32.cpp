#include "format/crc32.h"

#include <array>

#include "codec/crc32.h"
#include "codec/kernel_table.h"

namespace vizezu {

namespace {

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
  crc32_fill_table(table);
}

uint32_t crc32(const uint8_t* bytes, std::size_t length) {
  return crc32_extend(0, bytes, length);
}

uint32_t crc32_extend(uint32_t crc, const uint8_t* bytes, std::size_t length) {
  return ~kernels().crc32_update(~crc, bytes, length);
}

namespace {

// x^(8 length) modulo the polynomial, as the matrix that takes a CRC register (without
// the preset and the final complement) past `length` zero bytes: squared for each power
// of two of the length.
Matrix shift_matrix(uint64_t length) {
  // One zero bit: shift right, adding the polynomial when a one drops out.
  Matrix step{};
  step[0] = CRC32_POLYNOMIAL;
  for (int i = 1; i < 32; ++i) step[i] = 1u << (i - 1);
  Matrix power = square(square(square(step)));  // one zero byte
  Matrix result{};
  for (int i = 0; i < 32; ++i) result[i] = 1u << i;  // the identity
  for (; length != 0; length >>= 1) {
    if (length & 1) {
      Matrix next{};
      for (int i = 0; i < 32; ++i) next[i] = times(power, result[i]);
      result = next;
    }
    if (length > 1) power = square(power);
  }
  return result;
}

}  // namespace

uint32_t crc32_extend_zeros(uint32_t crc, uint64_t length) {
  // Nearly every payload is whole: no table to build then.
  if (length == 0) return crc;
  return ~times(shift_matrix(length), ~crc);
}

Crc32Combiner::Crc32Combiner(uint64_t length_b)
    : length_(length_b), shift_(shift_matrix(length_b)) {}

uint32_t Crc32Combiner::combine(uint32_t crc_a, uint32_t crc_b) const {
  // The CRC is affine in its input: the preset's and the complement's contributions of
  // A's shifted CRC and of B's cancel, leaving A's CRC times x^(8 length_b), plus B's.
  return times(shift_, crc_a) ^ crc_b;
}

}  // namespace vizezu
