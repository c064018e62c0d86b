#include "codec/cascade.h"

#include "codec/cpu.h"

#ifdef VIZEZU_X86_KERNELS
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

namespace vizezu {

namespace {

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

struct ChannelState {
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

struct Layout {
  std::size_t long_entries, short_entries, sign_entries, per_channel;
};

Layout layout(uint64_t samples, unsigned long_order) {
  Layout l;
  // Rounded up to 32 bytes each, so that the long stage's arrays stay aligned.
  l.long_entries = (samples + long_order + 15) / 16 * 16;
  l.short_entries = (samples + CASCADE_SHORT_OWN + 7) / 8 * 8;
  l.sign_entries = (samples + CASCADE_SIGN_TAPS + 7) / 8 * 8;
  l.per_channel = 2 * 2 * l.long_entries + 2 * CASCADE_MAX_LONG + 2 * 4 * l.short_entries +
                  2 * 4 * l.sign_entries;
  return l;
}

std::vector<ChannelState> prepare(const CascadePlan& plan, uint32_t channels, uint32_t samples,
                                  CascadeScratch& scratch) {
  const Layout l = layout(samples, plan.long_order);
  uint8_t* p = scratch.get(l.per_channel * channels + 32);
  p += (32 - reinterpret_cast<uintptr_t>(p) % 32) % 32;
  std::vector<ChannelState> states(channels);
  for (uint32_t c = 0; c < channels; ++c) {
    ChannelState& s = states[c];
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

namespace portable {
#define VIZEZU_KERNEL_TARGET
#include "codec/cascade_stages.inc"
#undef VIZEZU_KERNEL_TARGET
}  // namespace portable

#ifdef VIZEZU_X86_KERNELS
namespace wide {
#define VIZEZU_KERNEL_TARGET VIZEZU_TARGET_AVX2
#define VIZEZU_KERNEL_WIDE 1
#include "codec/cascade_stages.inc"
#undef VIZEZU_KERNEL_WIDE
#undef VIZEZU_KERNEL_TARGET
}  // namespace wide
#endif

template <bool ENCODE>
void run_stages(const CascadePlan& plan, std::vector<ChannelState>& states, int32_t* const* rows,
                uint32_t samples) {
#ifdef VIZEZU_X86_KERNELS
  if (cpu::use(cpu::Kernels::avx2)) {
    wide::adaptive_stages<ENCODE>(plan, states, rows, samples);
    return;
  }
#endif
  portable::adaptive_stages<ENCODE>(plan, states, rows, samples);
}

// The predictor's residuals over a row, in place: backwards, so that every prediction
// still reads values. Past the first N values every prediction has all N terms, which
// the loop then takes as a fixed count.
template <unsigned N>
void lpc_run(const ChannelPlan& p, int32_t* row, uint32_t samples) {
  const uint32_t head = std::min<uint32_t>(N, samples);
  int64_t coef[N];
  for (unsigned i = 0; i < N; ++i) coef[i] = p.lpc[i];
  auto full = [&](uint32_t t) {
    int64_t sum = 0;
    for (unsigned i = N; i-- > 0;) sum += coef[i] * row[t - 1 - i];
    return lpc_finish(sum, p.lpc_shift);
  };
  for (uint32_t t = samples; t-- > head;) row[t] = wrap_sub(row[t], full(t));
  for (uint32_t t = head; t-- > 0;) row[t] = wrap_sub(row[t], lpc_prediction(p, row, t));
}

template <unsigned... N>
void lpc_dispatch(const ChannelPlan& p, int32_t* row, uint32_t samples,
                  std::integer_sequence<unsigned, N...>) {
  ((p.lpc_order == N + 1 ? lpc_run<N + 1>(p, row, samples) : void()), ...);
}

void lpc_residuals(const ChannelPlan& p, int32_t* row, uint32_t samples) {
  lpc_dispatch(p, row, samples, std::make_integer_sequence<unsigned, CASCADE_MAX_LPC>());
}

}  // namespace

uint8_t* CascadeScratch::get(std::size_t n) {
  if (n > size) {
    bytes = std::make_unique_for_overwrite<uint8_t[]>(n);
    size = n;
  }
  return bytes.get();
}

uint64_t cascade_scratch_bytes(uint32_t channels, uint64_t samples, unsigned long_order) {
  return layout(samples, long_order).per_channel * channels + 32;
}

void cascade_encode(const CascadePlan& plan, int32_t* const* rows, uint32_t samples,
                    CascadeScratch& scratch) {
  const auto channels = static_cast<uint32_t>(plan.channels.size());
  for (uint32_t c = 0; c < channels; ++c) {
    const ChannelPlan& p = plan.channels[c];
    if (p.lpc_order == 0) continue;
    lpc_residuals(p, rows[c], samples);
  }
  auto states = prepare(plan, channels, samples, scratch);
  run_stages<true>(plan, states, rows, samples);
}

void cascade_decode(const CascadePlan& plan, int32_t* const* rows, uint32_t samples,
                    CascadeScratch& scratch) {
  const auto channels = static_cast<uint32_t>(plan.channels.size());
  auto states = prepare(plan, channels, samples, scratch);
  // The stages restore the predictor's values too.
  run_stages<false>(plan, states, rows, samples);
}

namespace reference {

int32_t long_dot(const int16_t* weights, const int16_t* inputs, unsigned order) {
  uint32_t sum = 0;
  for (unsigned i = 0; i < order; ++i) {
    sum += static_cast<uint32_t>(int32_t{weights[i]} * int32_t{inputs[i]});
  }
  return static_cast<int32_t>(sum);
}

void long_update(int16_t* weights, const int16_t* adapt, unsigned order, int32_t direction) {
  if (direction > 0) {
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

#ifdef VIZEZU_X86_KERNELS
VIZEZU_TARGET_AVX2 int32_t avx2::long_step(int16_t* weights, const int16_t* adapt,
                                           int32_t direction, const int16_t* inputs,
                                           unsigned order) {
  return wide::long_step(weights, adapt, direction, inputs, order);
}
#endif

}  // namespace vizezu
