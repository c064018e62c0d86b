// The residual code of the second stream version: an adaptive Rice code whose parameter
// follows a running mean of the code values, with an escape for values the parameter
// does not fit, so that no value costs more than 58 bits however wrong the mean is.
#pragma once

#include <bit>
#include <climits>
#include <cstdint>
#include <span>

#include "codec/bitstream.h"

namespace vizezu {

// A code of ESCAPE_RUN one-bits is the escape: 5 bits for the value's bit count less
// one, then that many bits of the value.
inline constexpr unsigned RESIDUAL_ESCAPE_RUN = 20;
inline constexpr unsigned RESIDUAL_MAX_K = 28;
// The running sum holds 16 times the mean code value; it starts as if the mean were 256.
inline constexpr uint64_t RESIDUAL_INITIAL_SUM = 16 * 256;

// Residual to code value: 0, 1, -1, 2, -2 .. become 0, 1, 2, 3, 4 .. INT32_MIN, whose
// double does not fit, is taken as +2^31 (the same 32-bit value) and becomes 2^32 - 1,
// which the inverse gives back.
inline uint32_t residual_map(int32_t v) {
  const uint32_t non_positive = 0u - static_cast<uint32_t>(v <= 0 && v != INT32_MIN);
  return (2 * static_cast<uint32_t>(v) - 1) ^ non_positive;
}

// The inverse: (u + 1) / 2 for an odd u (2^32 - 1 gives INT32_MIN), -(u / 2) for an even one.
inline int32_t residual_unmap(uint32_t u) {
  const uint32_t half = (u >> 1) + (u & 1);
  const uint32_t even = (u & 1) - 1;
  return static_cast<int32_t>((half ^ even) - even);
}

// The parameter for a running sum: the number of bits of the mean, less one, which is
// near the best Rice parameter for a geometric distribution of that mean.
inline unsigned residual_k(uint64_t sum) {
  const auto k = static_cast<unsigned>(std::bit_width(sum >> 5));
  return k < RESIDUAL_MAX_K ? k : RESIDUAL_MAX_K;
}

inline uint64_t residual_adapt(uint64_t sum, uint32_t u) {
  return sum + u - (sum >> 4);
}

// Appends the codes of values at the stream's current position. Throws std::bad_alloc
// (or BitsLimitReached) as bits_reserve does.
void residual_encode(BitStream& bits, std::span<const int32_t> values);

// Reads values.size() codes from the stream's position. Past the payload's end it reads
// zero bits, so it always ends; the caller checks where the codes ended.
void residual_decode(BitStream& bits, std::span<int32_t> values);

}  // namespace vizezu
