// CRC-32 of ISO-HDLC / IEEE 802.3 (reflected polynomial 0xEDB88320, preset and final
// complement), which guards every frame's payload.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vizezu {

// Fills table with the 256 byte-at-a-time entries: entry i is i shifted right eight
// times, with the polynomial added after each shift that drops a one bit.
void crc32_init(uint32_t table[256]);

// CRC-32 of length bytes.
uint32_t crc32(const uint8_t* bytes, std::size_t length);

// Continues a CRC-32 over `length` more bytes; the second over `length` zero bytes, in
// logarithmic time.
uint32_t crc32_extend(uint32_t crc, const uint8_t* bytes, std::size_t length);
uint32_t crc32_extend_zeros(uint32_t crc, uint64_t length);

// The CRC-32 of A followed by B, from the CRC-32s of both, for one length of B prepared
// once: frames coded on different threads give the CRC of all their bytes in order, and
// as every frame of a stream but the last has the same length, each combination costs
// one product of two polynomials of degree 31 modulo the CRC's.
class Crc32Combiner {
 public:
  explicit Crc32Combiner(uint64_t length_b);
  uint64_t length() const { return length_; }
  uint32_t combine(uint32_t crc_a, uint32_t crc_b) const;

 private:
  uint64_t length_;
  uint32_t shift_ = 0;  // x^(8 length_b) modulo the polynomial, reflected
};

}  // namespace vizezu
