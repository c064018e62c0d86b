/*
 * Runs the four-stage cascade and the block-wise linear predictor over rows of 32-bit values in
 * place, sending each heavy loop through kernels(). cascade_encode first turns every channel's
 * values into linear-prediction residuals, then carves one scratch buffer into per-channel arrays
 * (prepare, sized by layout) and hands them to the adaptive stages; cascade_decode only prepares
 * and lets the stages undo everything. The reference namespace gives the long stage's scalar step,
 * and the plain namespace builds the baseline kernels from it and from linear-predictor loops
 * templated on their term count.
 */
#include "codec/cascade.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "codec/cascade_stages.h"
#include "codec/kernel_table.h"

namespace vizezu {

namespace {

using namespace cascade_internal;

// Entry counts of one channel's slices of the scratch, and the bytes per channel they add up to.
struct Layout {
  std::size_t long_entries, short_entries, sign_entries, per_channel;
};

Layout layout(uint64_t samples, unsigned long_order) {
  Layout l;
  // Rounded up to 32 bytes each, so that the long stage's arrays stay aligned.
  l.long_entries = (samples + long_order + 15) / 16 * 16;
  // Each int32 array is rounded up to 8 entries, 32 bytes, for the same reason; CASCADE_SHORT_OWN
  // and CASCADE_SIGN_TAPS are the zeros in front of each.
  l.short_entries = (samples + CASCADE_SHORT_OWN + 7) / 8 * 8;
  l.sign_entries = (samples + CASCADE_SIGN_TAPS + 7) / 8 * 8;
  // Two int16 arrays of long entries, the 1024 int16 weights (2048 bytes, a multiple of 32, so the
  // arrays after them stay aligned) and four int32 arrays. With samples 4096 and long_order 256:
  // long 4352, short and sign 4112 each, so 4*4352 + 2048 + 8*4112 + 8*4112 = 85248 bytes.
  l.per_channel = 2 * 2 * l.long_entries + 2 * CASCADE_MAX_LONG + 2 * 4 * l.short_entries +
                  2 * 4 * l.sign_entries;
  return l;
}

// Carves the scratch into each channel's arrays in the order per_channel counts them. It clears
// only the weights and the leading entries the first windows read; the other bytes keep whatever
// was there before. The states point into plan and scratch, so both must outlive them.
std::vector<CascadeChannel> prepare(const CascadePlan& plan, uint32_t channels, uint32_t samples,
                                    CascadeScratch& scratch) {
  const Layout l = layout(samples, plan.long_order);
  // The extra 32 bytes cover the shift of up to 31 bytes that aligns p to 32 on the next line.
  uint8_t* p = scratch.get(l.per_channel * channels + 32);
  p += (32 - reinterpret_cast<uintptr_t>(p) % 32) % 32;
  std::vector<CascadeChannel> states(channels);
  for (uint32_t c = 0; c < channels; ++c) {
    CascadeChannel& s = states[c];
    s.plan = &plan.channels[c];
    // The next `entries` values of T from the scratch.
    auto take = [&p]<class T>(T*& array, std::size_t entries) {
      array = reinterpret_cast<T*>(p);
      p += sizeof(T) * entries;
    };
    take(s.long_weights, CASCADE_MAX_LONG);
    take(s.long_in, l.long_entries);
    take(s.long_adapt, l.long_entries);
    take(s.short_in, l.short_entries);
    take(s.short_adapt, l.short_entries);
    take(s.sign_in, l.sign_entries);
    take(s.sign_adapt, l.sign_entries);
    // Byte counts are 2 per int16 entry and 4 per int32 entry. The long windows' first long_order
    // entries are cleared, as are the short and sign stages' leading zeros.
    std::memset(s.long_weights, 0, 2 * CASCADE_MAX_LONG);
    std::memset(s.long_in, 0, 2 * plan.long_order);
    std::memset(s.long_adapt, 0, 2 * plan.long_order);
    std::memset(s.short_in, 0, 4 * CASCADE_SHORT_OWN);
    std::memset(s.short_adapt, 0, 4 * CASCADE_SHORT_OWN);
    std::memset(s.sign_in, 0, 4 * CASCADE_SIGN_TAPS);
    std::memset(s.sign_adapt, 0, 4 * CASCADE_SIGN_TAPS);
  }
  return states;
}

}  // namespace

// Grows only when asked for more than it holds, neither keeping nor clearing the old bytes, so one
// frame's buffer serves every smaller frame after it.
uint8_t* CascadeScratch::get(std::size_t n) {
  if (n > size) {
    bytes = std::make_unique_for_overwrite<uint8_t[]>(n);
    size = n;
  }
  return bytes.get();
}

// The same sum that prepare requests, so a caller can weigh a frame's memory before coding it.
uint64_t cascade_scratch_bytes(uint32_t channels, uint64_t samples, unsigned long_order) {
  return layout(samples, long_order).per_channel * channels + 32;
}

void cascade_encode(const CascadePlan& plan, int32_t* const* rows, uint32_t samples,
                    CascadeScratch& scratch) {
  const auto channels = static_cast<uint32_t>(plan.channels.size());
  for (uint32_t c = 0; c < channels; ++c) {
    const ChannelPlan& p = plan.channels[c];
    // Stage 1 runs over every row before the adaptive stages are set up; an order of 0 leaves the
    // row as it is.
    if (p.lpc_order == 0) continue;
    kernels().predictor_residuals(p, rows[c], 0, samples);
  }
  auto states = prepare(plan, channels, samples, scratch);
  kernels().cascade_encode_stages(plan, states, rows, samples);
}

void cascade_decode(const CascadePlan& plan, int32_t* const* rows, uint32_t samples,
                    CascadeScratch& scratch) {
  const auto channels = static_cast<uint32_t>(plan.channels.size());
  auto states = prepare(plan, channels, samples, scratch);
  // The stages restore the predictor's values too.
  kernels().cascade_decode_stages(plan, states, rows, samples);
}

void predictor_encode(std::span<const ChannelPlan> plans, uint32_t block, int32_t* row,
                      uint32_t samples) {
  // The last block first: each block's predictions read the values before it as they were.
  for (std::size_t b = plans.size(); b-- > 0;) {
    // begin + block is summed in 64 bits so that it cannot wrap. With samples 10 and block 4 the
    // blocks are 0..3, 4..7 and 8..9.
    const auto begin = static_cast<uint32_t>(b * block);
    const uint32_t end = std::min<uint64_t>(uint64_t{begin} + block, samples);
    if (plans[b].lpc_order != 0) kernels().predictor_residuals(plans[b], row, begin, end);
  }
}

void predictor_decode(std::span<const ChannelPlan> plans, uint32_t block, int32_t* row,
                      uint32_t samples) {
  // Forwards, because each block's predictions read the already restored values of the blocks
  // before it.
  for (std::size_t b = 0; b < plans.size(); ++b) {
    const auto begin = static_cast<uint32_t>(b * block);
    const uint32_t end = std::min<uint64_t>(uint64_t{begin} + block, samples);
    if (plans[b].lpc_order != 0) kernels().predictor_restore(plans[b], row, begin, end);
  }
}

void predictor_decode_pair(std::span<const ChannelPlan> plans_a, int32_t* row_a,
                           std::span<const ChannelPlan> plans_b, int32_t* row_b, uint32_t block,
                           uint32_t samples) {
  for (std::size_t b = 0; b < plans_a.size(); ++b) {
    const auto begin = static_cast<uint32_t>(b * block);
    const uint32_t end = std::min<uint64_t>(uint64_t{begin} + block, samples);
    const ChannelPlan& first = plans_a[b];
    const ChannelPlan& second = plans_b[b];
    // The paired kernel runs only when both rows have a predictor. Otherwise the one that has a
    // predictor is restored alone, and a block where neither has one is left unchanged.
    if (first.lpc_order != 0 && second.lpc_order != 0) {
      kernels().predictor_restore_pair(first, row_a, second, row_b, begin, end);
    } else if (first.lpc_order != 0) {
      kernels().predictor_restore(first, row_a, begin, end);
    } else if (second.lpc_order != 0) {
      kernels().predictor_restore(second, row_b, begin, end);
    }
  }
}

namespace reference {

int32_t long_dot(const int16_t* weights, const int16_t* inputs, unsigned order) {
  // The sum is unsigned so that overflow wraps modulo 2^32; each product of two int16 values fits
  // in int32.
  uint32_t sum = 0;
  for (unsigned i = 0; i < order; ++i) {
    sum += static_cast<uint32_t>(int32_t{weights[i]} * int32_t{inputs[i]});
  }
  return static_cast<int32_t>(sum);
}

void long_update(int16_t* weights, const int16_t* adapt, unsigned order, int32_t direction) {
  if (direction > 0) {
    // saturate16 takes the int32 sum, so 32000 + 1000 gives 32767 instead of wrapping; a direction
    // of 0 leaves the weights as they are.
    for (unsigned i = 0; i < order; ++i) weights[i] = saturate16(weights[i] + adapt[i]);
  } else if (direction < 0) {
    for (unsigned i = 0; i < order; ++i) weights[i] = saturate16(weights[i] - adapt[i]);
  }
}

int32_t long_step(int16_t* weights, const int16_t* adapt, int32_t direction, const int16_t* inputs,
                  unsigned order) {
  long_update(weights, adapt, order, direction);
  return long_dot(weights, inputs, order);
}

}  // namespace reference

// The plain adaptive stages: the long step as the reference takes it, and the short and
// sign stages' loops as the compiler vectorises them for the baseline.
namespace plain {

namespace {

using namespace cascade_internal;

// Matches the AVX2 file's long_stage_step, dot64 and move_weights in name and signature; each
// namespace defines these before it includes the stages.
[[gnu::always_inline]] inline int32_t long_stage_step(int16_t* weights, const int16_t* adapt,
                                                      int32_t direction, const int16_t* inputs,
                                                      unsigned order) {
  return reference::long_step(weights, adapt, direction, inputs, order);
}

// Each product is taken in 64 bits, so no term of int32 weights and inputs overflows.
[[gnu::always_inline]] inline int64_t dot64(const int32_t* w, const int32_t* x, unsigned n) {
  int64_t sum = 0;
  for (unsigned i = 0; i < n; ++i) sum += int64_t{w[i]} * x[i];
  return sum;
}

[[gnu::always_inline]] inline void move_weights(int32_t* w, const int32_t* a, int32_t direction,
                                                unsigned n) {
  for (unsigned i = 0; i < n; ++i) w[i] = wrap_add(w[i], direction * a[i]);
}

// The predictor's residuals over values begin .. end-1 of a row, in place: backwards, so
// that every prediction still reads values. Past the first N values of the row every
// prediction has all N terms, which the loop then takes as a fixed count.
template <unsigned N>
void lpc_run(const ChannelPlan& p, int32_t* row, uint32_t begin, uint32_t end) {
  // head is where full-length sums start within the range. With N 4 over 0..99 it is 4: values
  // 99..4 take the fixed loop and 3..0 take lpc_prediction's shorter sum. With begin 200 it is
  // 200, so every value takes the fixed loop. With end below N, every value takes the shorter sum.
  const uint32_t head = std::clamp<uint32_t>(N, begin, end);
  int64_t coef[N];
  for (unsigned i = 0; i < N; ++i) coef[i] = p.lpc[i];
  auto full = [&](uint32_t t) {
    int64_t sum = 0;
    for (unsigned i = N; i-- > 0;) sum += coef[i] * row[t - 1 - i];
    return lpc_finish(sum, p.lpc_shift);
  };
  // The upper range goes first, while the values below head still hold their originals.
  for (uint32_t t = end; t-- > head;) row[t] = wrap_sub(row[t], full(t));
  for (uint32_t t = head; t-- > begin;) row[t] = wrap_sub(row[t], lpc_prediction(p, row, t));
}

// Runs the instantiation whose N + 1 equals lpc_order, for orders 1 to CASCADE_MAX_LPC; any other
// order runs none and leaves the row unchanged.
template <unsigned... N>
void lpc_dispatch(const ChannelPlan& p, int32_t* row, uint32_t begin, uint32_t end,
                  std::integer_sequence<unsigned, N...>) {
  ((p.lpc_order == N + 1 ? lpc_run<N + 1>(p, row, begin, end) : void()), ...);
}

// The predictor's values restored over values begin .. end-1 of a row of residuals, in
// place, forwards: the prediction of each value reads the values restored before it. The
// terms are summed oldest first, so that each value waits only for the newest product.
template <unsigned N>
void lpc_restore_run(const ChannelPlan& p, int32_t* row, uint32_t begin, uint32_t end) {
  const uint32_t head = std::clamp<uint32_t>(N, begin, end);
  // The short sums come first, since the values restored here feed the fixed-count loop.
  for (uint32_t t = begin; t < head; ++t) row[t] = wrap_add(row[t], lpc_prediction(p, row, t));
  int64_t coef[N];
  for (unsigned i = 0; i < N; ++i) coef[i] = p.lpc[i];
  for (uint32_t t = head; t < end; ++t) {
    int64_t sum = 0;
    for (unsigned i = N; i-- > 0;) sum += coef[i] * row[t - 1 - i];
    row[t] = wrap_add(row[t], lpc_finish(sum, p.lpc_shift));
  }
}

template <unsigned... N>
void lpc_restore_dispatch(const ChannelPlan& p, int32_t* row, uint32_t begin, uint32_t end,
                          std::integer_sequence<unsigned, N...>) {
  ((p.lpc_order == N + 1 ? lpc_restore_run<N + 1>(p, row, begin, end) : void()), ...);
}

}  // namespace

#define VIZEZU_KERNEL_TARGET
#include "codec/cascade_stages.inc"
#undef VIZEZU_KERNEL_TARGET

void predictor_residuals(const ChannelPlan& p, int32_t* row, uint32_t begin, uint32_t end) {
  lpc_dispatch(p, row, begin, end, std::make_integer_sequence<unsigned, CASCADE_MAX_LPC>());
}

void predictor_restore(const ChannelPlan& p, int32_t* row, uint32_t begin, uint32_t end) {
  lpc_restore_dispatch(p, row, begin, end, std::make_integer_sequence<unsigned, CASCADE_MAX_LPC>());
}

void predictor_restore_pair(const ChannelPlan& plan_a, int32_t* row_a, const ChannelPlan& plan_b,
                            int32_t* row_b, uint32_t begin, uint32_t end) {
  // Restores the two rows one after the other, with no interleaving.
  predictor_restore(plan_a, row_a, begin, end);
  predictor_restore(plan_b, row_b, begin, end);
}

}  // namespace plain

}  // namespace vizezu
