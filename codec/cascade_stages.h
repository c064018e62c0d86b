// What the cascade's plain code (codec/cascade.cpp) and each instruction set's adaptive
// stages (codec/cascade_stages.inc, built in cascade.cpp and cascade_avx2.cpp) share:
// the channels' state and the value helpers, compiled for the baseline and inlined.
#pragma once

#include <algorithm>
#include <cstdint>

#include "codec/cascade.h"

namespace vizezu {

namespace cascade_internal {

// Adapt values are an input times 2^shift over about 16 times its mean magnitude.
constexpr unsigned LONG_ADAPT_SHIFT = 7;
constexpr unsigned SHORT_ADAPT_SHIFT = 12;
constexpr int32_t SIGN_STEP = 4;
constexpr int32_t SHORT_LIMIT = (1 << 25) - 1;  // the short and sign stages' inputs, clamped

inline int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int16_t saturate16(int32_t v) {
  return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

inline int32_t sign_of(int32_t v) {
  return (v > 0) - (v < 0);
}

// A 64-bit sum rounded and shifted down, its low 32 bits as a wrapping value.
inline int32_t scale_down(int64_t sum, unsigned shift) {
  const int64_t rounded = (sum + (int64_t{1} << (shift - 1))) >> shift;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(rounded)));
}

// The linear predictor's sum for value t of a row holding the channel's values before t,
// rounded and scaled. The oldest terms come first, so that restoring a value waits only
// for the newest one's product.
inline int32_t lpc_finish(int64_t sum, unsigned shift) {
  return shift == 0 ? static_cast<int32_t>(static_cast<uint32_t>(sum)) : scale_down(sum, shift);
}

inline int32_t lpc_prediction(const ChannelPlan& p, const int32_t* row, uint32_t t) {
  int64_t sum = 0;
  for (unsigned i = std::min<unsigned>(p.lpc_order, t); i-- > 0;) {
    sum += int64_t{p.lpc[i]} * row[t - 1 - i];
  }
  return lpc_finish(sum, p.lpc_shift);
}

}  // namespace cascade_internal

// One channel's state in the adaptive stages (codec/kernel_table.h's cascade entries).
struct CascadeChannel {
  const ChannelPlan* plan;
  // Long stage: inputs and adapt values slide over arrays of order + samples entries;
  // the window at step t is entries t .. t+order-1, the newest last.
  int16_t* long_in;
  int16_t* long_adapt;
  int16_t* long_weights;
  int32_t long_mean = 0;
  int32_t long_sum = 0;  // the next prediction's sum
  // Short stage: its inputs and adapt values, with CASCADE_SHORT_OWN zeros in front.
  int32_t* short_in;
  int32_t* short_adapt;
  int64_t short_mean = 0;
  int32_t short_weights[CASCADE_SHORT_TAPS] = {};
  // Sign stage: inputs and their signs, with CASCADE_SIGN_TAPS zeros in front.
  int32_t* sign_in;
  int32_t* sign_adapt;
  int32_t sign_weights[CASCADE_SIGN_TAPS] = {};
};

}  // namespace vizezu
