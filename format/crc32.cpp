#include "format/crc32.h"

#include "codec/crc32.h"
#include "codec/kernel_table.h"

namespace vizezu {

namespace {

// In the reflected form the register's top bit stands for x^0 and its bottom bit for x^31.
constexpr uint32_t ONE = 1u << 31;  // x^0

// a(x) b(x) modulo the polynomial: b times each power of x that a holds, b stepping
// through the powers by a shift that adds the polynomial when x^31 overflows.
uint32_t multiply(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = ONE; a != 0; m >>= 1) {
    if (a & m) {
      product ^= b;
      a ^= m;
    }
    b = (b & 1) ? (b >> 1) ^ CRC32_POLYNOMIAL : b >> 1;
  }
  return product;
}

// x^(8 length) modulo the polynomial, by squaring: what takes a register (without the
// preset and the final complement) past `length` zero bytes.
uint32_t zero_bytes_power(uint64_t length) {
  uint32_t result = ONE;
  uint32_t power = ONE >> 8;  // x^8, one zero byte
  for (; length != 0; length >>= 1) {
    if (length & 1) result = multiply(power, result);
    if (length > 1) power = multiply(power, power);
  }
  return result;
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

uint32_t crc32_extend_zeros(uint32_t crc, uint64_t length) {
  // Nearly every payload is whole: nothing to compute then.
  if (length == 0) return crc;
  return ~multiply(zero_bytes_power(length), ~crc);
}

Crc32Combiner::Crc32Combiner(uint64_t length_b)
    : length_(length_b), shift_(zero_bytes_power(length_b)) {}

uint32_t Crc32Combiner::combine(uint32_t crc_a, uint32_t crc_b) const {
  // The CRC is affine in its input: the preset's and the complement's contributions of
  // A's shifted CRC and of B's cancel, leaving A's CRC times x^(8 length_b), plus B's.
  return multiply(shift_, crc_a) ^ crc_b;
}

}  // namespace vizezu
