// Prediction filters: a fixed first-order stage with the coefficient 31/32, then an
// order-32 sign-sign adaptive filter. Both work in wrapping 32-bit arithmetic, so the
// decoder restores every 32-bit input exactly.
#pragma once

#include <cstdint>
#include <span>

namespace vizezu {

inline constexpr int FILTER_ORDER = 32;
inline constexpr int FILTER_SHIFT = 10;

// Windows slide through the storage one entry per step; when a window's last entry
// reaches the end of the storage, its entries are copied back to the front.
inline constexpr int FILTER_STORAGE = 4097;

struct AdaptiveFilter {
  int32_t weights[FILTER_ORDER];
  int32_t signs[FILTER_STORAGE];
  int32_t history[FILTER_STORAGE];
  uint32_t sign_window;
  uint32_t history_window;
};

void filter_reset(AdaptiveFilter& filter);

// One step forward: value holds the filter input on entry and the residual on return.
void filter_encode(AdaptiveFilter& filter, int32_t& value);

// One step backward: value holds the residual on entry and the restored input on return.
void filter_decode(AdaptiveFilter& filter, int32_t& value);

// Replace a channel's values by their residuals, and back, in place. Each call starts
// from a cleared state. (codec/channel_coder.h has them fused with the Rice coder.)
void encode_channel(std::span<int32_t> row);
void decode_channel(std::span<int32_t> row);

namespace reference {
// The same channel transforms built from filter_encode and filter_decode step by step:
// the plain version that the fast ones are tested against.
void encode_channel(std::span<int32_t> row);
void decode_channel(std::span<int32_t> row);
}  // namespace reference

// The fixed stage's prediction from the previous channel value: 31/32 of it, the
// division truncating toward zero.
inline int32_t fixed_prediction(int32_t prev) {
  return static_cast<int32_t>(31u * static_cast<uint32_t>(prev)) / 32;
}

inline int32_t wrapping_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t wrapping_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The sign entry stored for a filter input: the opposite of its sign, times 4.
inline int32_t filter_sign_entry(int32_t p) {
  return p == 0 ? 0 : (p < 0 ? 4 : -4);
}

}  // namespace vizezu
