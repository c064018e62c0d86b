// Adaptive Rice code: one channel's residuals to bits and back, with a parameter that
// follows the residuals' magnitude through a running sum, so nothing is stored beside
// the codes.
#pragma once

#include <cstdint>
#include <span>

#include "codec/bitstream.h"

namespace vizezu {

inline constexpr int32_t RICE_INITIAL_K = 10;
inline constexpr int32_t RICE_INITIAL_SUM = 16384;

// Residual to code value: 0, 1, -1, 2, -2 .. become 0, 1, 2, 3, 4 ..
inline uint32_t rice_map(int32_t v) {
  const uint32_t x = static_cast<uint32_t>(v);
  return v > 0 ? 2 * x - 1 : 0u - 2 * x;
}

// The inverse, in unsigned arithmetic so that every 32-bit u has a value (0xFFFFFFFF
// gives 0).
inline int32_t rice_unmap(uint32_t u) {
  return static_cast<int32_t>((u & 1) ? (u + 1) / 2 : 0u - u / 2);
}

// Number of low bits in a code, from the parameter before the value.
inline unsigned rice_low_bits(int32_t k) {
  return k > 0 ? static_cast<unsigned>(k - 1) : 0;
}

// One adaptation step after a value. The sum is a wrapping 32-bit value; the thresholds
// are compared with it exactly, so k never exceeds 27.
inline void rice_adapt(int32_t& k, int32_t& sum, uint32_t u, unsigned m) {
  sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + u - static_cast<uint32_t>(sum >> 4));
  if (k > 0 && int64_t{sum} < (int64_t{1} << (m + 4))) {
    --k;
  } else if (int64_t{sum} > (int64_t{1} << (m + 5))) {
    ++k;
  }
}

// Appends the codes of values at the stream's current position.
void rice_encode(BitStream& bits, std::span<const int32_t> values);

// Reads values.size() codes from the stream's current position into values. Past the
// end of the payload it goes on with the values the stream's end rules give.
void rice_decode(BitStream& bits, std::span<int32_t> values);

namespace reference {
// The same codes written and read one bit per call through put_bits and get_bits: the
// plain version that the fast ones are tested against.
void rice_encode(BitStream& bits, std::span<const int32_t> values);
void rice_decode(BitStream& bits, std::span<int32_t> values);
}  // namespace reference

}  // namespace vizezu
