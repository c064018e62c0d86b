// The predictor of the second stream version: per channel, a cascade of four stages,
// each predicting what the one before it left:
//   1. a linear predictor whose coefficients the encoder sends with the frame;
//   2. a long normalised LMS filter (up to 1024 taps) on 16-bit copies of its inputs,
//      with 16-bit weights and wrapping 32-bit sums, the form vector units take best;
//   3. a short normalised LMS filter with 32-bit weights and 64-bit sums, whose inputs
//      include the neighbouring channel's (the channel before, at the same instant);
//   4. a sign-sign LMS filter.
// Every stage is integer arithmetic defined for all inputs, so the decoder restores any
// residuals the encoder produced; values wrap modulo 2^32 where they are combined. All
// state starts cleared at every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/cpu.h"

namespace vizezu {

inline constexpr unsigned CASCADE_MAX_LPC = 32;
inline constexpr unsigned CASCADE_MAX_LONG = 1024;  // taps of the long stage, a multiple of 16
inline constexpr unsigned CASCADE_SHORT_OWN = 16;   // the short stage's taps on its own inputs
inline constexpr unsigned CASCADE_SHORT_CROSS = 2;  // and on the neighbouring channel's
inline constexpr unsigned CASCADE_SHORT_TAPS = CASCADE_SHORT_OWN + CASCADE_SHORT_CROSS;
inline constexpr unsigned CASCADE_SIGN_TAPS = 16;

// Fixed-point positions of the stages' weights.
inline constexpr unsigned CASCADE_LONG_SHIFT = 15;
inline constexpr unsigned CASCADE_SHORT_SHIFT = 16;
inline constexpr unsigned CASCADE_SIGN_SHIFT = 10;

// What a frame states for one channel.
struct ChannelPlan {
  // Stage 1: prediction (sum of coef[i] x value[t-1-i] + 2^(shift-1)) >> shift.
  unsigned lpc_order = 0;  // 0 to CASCADE_MAX_LPC
  unsigned lpc_shift = 0;  // 0 to 31
  int32_t lpc[CASCADE_MAX_LPC] = {};
  // Stage 2 sees its inputs shifted right by this many bits (0 to 24), so that they fit
  // in 16 bits, and scales its prediction back.
  unsigned long_shift = 0;
};

struct CascadePlan {
  unsigned long_order = 0;  // 0 or a multiple of 16 up to CASCADE_MAX_LONG
  std::vector<ChannelPlan> channels;
};

// Working memory for a frame: windows that slide one entry per sample over arrays as
// long as the frame, so that no stage ever copies or wraps its history.
struct CascadeScratch {
  std::unique_ptr<uint8_t[]> bytes;
  std::size_t size = 0;
  uint8_t* get(std::size_t n);
};

// Bytes of scratch a frame of `channels` x `samples` takes with a long stage of `order`.
uint64_t cascade_scratch_bytes(uint32_t channels, uint64_t samples, unsigned long_order);

// Replaces the rows' values (samples per channel, the inter-channel transform done) by
// the cascade's residuals, and back. rows[c] holds channel c.
void cascade_encode(const CascadePlan& plan, int32_t* const* rows, uint32_t samples,
                    CascadeScratch& scratch);
void cascade_decode(const CascadePlan& plan, int32_t* const* rows, uint32_t samples,
                    CascadeScratch& scratch);

// The linear predictor alone, as frames that state no adaptive stages take it, over a
// row cut into blocks of `block` values (the last may be shorter), block b predicted by
// plans[b] (its lpc fields) from the values before it, those of the blocks before
// included: replaces the row's values by the residuals, and back. plans holds
// ceil(samples / block) plans.
void predictor_encode(std::span<const ChannelPlan> plans, uint32_t block, int32_t* row,
                      uint32_t samples);
void predictor_decode(std::span<const ChannelPlan> plans, uint32_t block, int32_t* row,
                      uint32_t samples);
// The decoding of two rows at once (their plans as many), which the processor overlaps:
// each row's chain from value to value is serial.
void predictor_decode_pair(std::span<const ChannelPlan> plans_a, int32_t* row_a,
                           std::span<const ChannelPlan> plans_b, int32_t* row_b, uint32_t block,
                           uint32_t samples);

// The long stage's kernels: the prediction sum of order weights and inputs (16-bit
// products summed modulo 2^32), and the weights' update, each weight moved by its adapt
// value (added when direction > 0, subtracted when < 0, saturating at the 16-bit range).
// The cascade runs them as one step: the update after a sample, then the next sum.

namespace reference {
int32_t long_dot(const int16_t* weights, const int16_t* inputs, unsigned order);
void long_update(int16_t* weights, const int16_t* adapt, unsigned order, int32_t direction);
int32_t long_step(int16_t* weights, const int16_t* adapt, int32_t direction, const int16_t* inputs,
                  unsigned order);
}  // namespace reference

#ifdef VIZEZU_X86_KERNELS
namespace avx2 {
// The AVX2 step the adaptive stages of codec/cascade_avx2.cpp inline, on its own for the
// tests: weights 32-byte aligned; order a multiple of 16.
int32_t long_step(int16_t* weights, const int16_t* adapt, int32_t direction, const int16_t* inputs,
                  unsigned order);
}  // namespace avx2
#endif

}  // namespace vizezu
