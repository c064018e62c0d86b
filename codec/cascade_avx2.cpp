// The cascade's adaptive stages for AVX2 (codec/cascade_stages.inc), with the long
// stage's step and the short and sign stages' sums and weight moves in 256-bit vectors.
#include <algorithm>
#include <bit>
#include <vector>

#include "codec/cascade.h"
#include "codec/cascade_stages.h"
#include "codec/kernel_table.h"

#ifdef VIZEZU_X86_KERNELS
#include <immintrin.h>

namespace vizezu::avx2 {

namespace {

using namespace cascade_internal;

// The sum of n (a multiple of 8) products of 32-bit weights and inputs, in 64 bits: the
// even lanes' products and the odd lanes' (shifted down) four at a time.
[[gnu::always_inline]] VIZEZU_TARGET_AVX2 inline int64_t dot64(const int32_t* w, const int32_t* x,
                                                               unsigned n) {
  __m256i acc = _mm256_setzero_si256();
  for (unsigned i = 0; i < n; i += 8) {
    const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
    const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    acc = _mm256_add_epi64(acc, _mm256_mul_epi32(wv, xv));
    acc = _mm256_add_epi64(acc,
                           _mm256_mul_epi32(_mm256_srli_epi64(wv, 32), _mm256_srli_epi64(xv, 32)));
  }
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return _mm_cvtsi128_si64(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half)));
}

// Each weight moved by its adapt value times direction (-1, 0 or 1), wrapping.
[[gnu::always_inline]] VIZEZU_TARGET_AVX2 inline void move_weights(int32_t* w, const int32_t* a,
                                                                   int32_t direction, unsigned n) {
  const __m256i d = _mm256_set1_epi32(direction);
  for (unsigned i = 0; i < n; i += 8) {
    auto* wp = reinterpret_cast<__m256i*>(w + i);
    const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    _mm256_storeu_si256(wp, _mm256_add_epi32(_mm256_loadu_si256(wp), _mm256_sign_epi32(av, d)));
  }
}

// The long stage's step: sixteen weights at a time moved by their adapt values with
// 16-bit saturation, then multiplied by their inputs in pairs summed to 32 bits, which
// wrap exactly as the plain code's sum does. Two accumulators, 32 taps a turn.
template <int DIRECTION>
[[gnu::always_inline]] VIZEZU_TARGET_AVX2 inline int32_t long_step_in(int16_t* weights,
                                                                      const int16_t* adapt,
                                                                      const int16_t* inputs,
                                                                      unsigned order) {
  __m256i acc0 = _mm256_setzero_si256();
  __m256i acc1 = _mm256_setzero_si256();
  for (unsigned i = 0; i < order; i += 32) {
    auto* w = reinterpret_cast<__m256i*>(weights + i);
    __m256i w0 = _mm256_load_si256(w);
    __m256i w1 = _mm256_load_si256(w + 1);
    if constexpr (DIRECTION != 0) {
      const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(adapt + i));
      const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(adapt + i + 16));
      if constexpr (DIRECTION > 0) {
        w0 = _mm256_adds_epi16(w0, a0);
        w1 = _mm256_adds_epi16(w1, a1);
      } else {
        w0 = _mm256_subs_epi16(w0, a0);
        w1 = _mm256_subs_epi16(w1, a1);
      }
      _mm256_store_si256(w, w0);
      _mm256_store_si256(w + 1, w1);
    }
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inputs + i));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inputs + i + 16));
    acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(w0, x0));
    acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(w1, x1));
  }
  __m256i acc = _mm256_add_epi32(acc0, acc1);
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return _mm_cvtsi128_si32(sum);
}

[[gnu::always_inline]] VIZEZU_TARGET_AVX2 inline int32_t long_stage_step(int16_t* weights,
                                                                         const int16_t* adapt,
                                                                         int32_t direction,
                                                                         const int16_t* inputs,
                                                                         unsigned order) {
  if (order % 32 != 0) return reference::long_step(weights, adapt, direction, inputs, order);
  if (direction > 0) return long_step_in<1>(weights, adapt, inputs, order);
  if (direction < 0) return long_step_in<-1>(weights, adapt, inputs, order);
  return long_step_in<0>(weights, adapt, inputs, order);
}

}  // namespace

#define VIZEZU_KERNEL_TARGET VIZEZU_TARGET_AVX2
#include "codec/cascade_stages.inc"
#undef VIZEZU_KERNEL_TARGET

// The predictor's residuals over values begin .. end-1 of a row, in place, backwards so
// that every prediction still reads values: each prediction one vector dot product, its
// coefficients in a window padded with zeros in front to a multiple of 8. The first
// values of the row, whose window would reach before it, take the plain sum.
VIZEZU_TARGET_AVX2 void predictor_residuals(const ChannelPlan& p, int32_t* row, uint32_t begin,
                                            uint32_t end) {
  const unsigned order = p.lpc_order;
  const unsigned span = (order + 7) / 8 * 8;
  alignas(32) int32_t window[CASCADE_MAX_LPC] = {};
  // Entry k of the window multiplies row[t - span + k], the term of lag span - k.
  for (unsigned k = 0; k < span; ++k) {
    const unsigned lag = span - k;
    if (lag <= order) window[k] = p.lpc[lag - 1];
  }
  const uint32_t head = std::clamp<uint32_t>(span, begin, end);
  for (uint32_t t = end; t-- > head;) {
    row[t] = wrap_sub(row[t], lpc_finish(dot64(window, row + t - span, span), p.lpc_shift));
  }
  for (uint32_t t = head; t-- > begin;) row[t] = wrap_sub(row[t], lpc_prediction(p, row, t));
}

// One row's predictor as the restoring loop takes it: all terms but the newest come from
// a vector dot product over the values before, their coefficients in a window padded
// with zeros in front to a multiple of 8; the newest, which the value just restored
// gives, is added from a register, so that the chain from value to value is one product
// and the rounding.
struct RestoreChain {
  alignas(32) int32_t window[CASCADE_MAX_LPC] = {};
  unsigned span;  // the terms of lags 2 .. order, padded
  int64_t newest;
  unsigned shift;
  int32_t* row;
  int32_t last = 0;

  VIZEZU_TARGET_AVX2 RestoreChain(const ChannelPlan& p, int32_t* values)
      : span((p.lpc_order - 1 + 7) / 8 * 8), newest(p.lpc[0]), shift(p.lpc_shift), row(values) {
    // Entry k of the window multiplies row[t - 1 - span + k], the term of lag span + 1 - k.
    for (unsigned k = 0; k < span; ++k) {
      const unsigned lag = span + 1 - k;
      if (lag <= p.lpc_order) window[k] = p.lpc[lag - 1];
    }
  }

  // Value t, from t - 1 - span on: the values before are restored.
  [[gnu::always_inline]] VIZEZU_TARGET_AVX2 void step(uint32_t t) {
    const int64_t older = span == 0 ? 0 : dot64(window, row + t - 1 - span, span);
    last = wrap_add(row[t], lpc_finish(older + newest * last, shift));
    row[t] = last;
  }
};

// The predictor's values restored over values begin .. end-1 of a row of residuals. The
// first values of the row, whose window would reach before it, take the plain sum.
VIZEZU_TARGET_AVX2 void predictor_restore(const ChannelPlan& p, int32_t* row, uint32_t begin,
                                          uint32_t end) {
  RestoreChain chain(p, row);
  const uint32_t head = std::clamp<uint32_t>(chain.span + 1, begin, end);
  for (uint32_t t = begin; t < head; ++t) row[t] = wrap_add(row[t], lpc_prediction(p, row, t));
  if (head == end) return;
  chain.last = row[head - 1];
  for (uint32_t t = head; t < end; ++t) chain.step(t);
}

// Two rows at once: their chains run side by side.
VIZEZU_TARGET_AVX2 void predictor_restore_pair(const ChannelPlan& plan_a, int32_t* row_a,
                                               const ChannelPlan& plan_b, int32_t* row_b,
                                               uint32_t begin, uint32_t end) {
  RestoreChain a(plan_a, row_a), b(plan_b, row_b);
  const uint32_t head = std::clamp<uint32_t>(std::max(a.span, b.span) + 1, begin, end);
  for (uint32_t t = begin; t < head; ++t) {
    row_a[t] = wrap_add(row_a[t], lpc_prediction(plan_a, row_a, t));
    row_b[t] = wrap_add(row_b[t], lpc_prediction(plan_b, row_b, t));
  }
  if (head == end) return;
  a.last = row_a[head - 1];
  b.last = row_b[head - 1];
  for (uint32_t t = head; t < end; ++t) {
    a.step(t);
    b.step(t);
  }
}

VIZEZU_TARGET_AVX2 int32_t long_step(int16_t* weights, const int16_t* adapt, int32_t direction,
                                     const int16_t* inputs, unsigned order) {
  return long_stage_step(weights, adapt, direction, inputs, order);
}

}  // namespace vizezu::avx2
#endif
