// The long stage's step in 256-bit vectors: sixteen weights at a time moved by their
// adapt values with 16-bit saturation, then multiplied by their inputs in pairs summed
// to 32 bits, which wrap exactly as the plain code's sum does.
#include "codec/cascade.h"

#ifdef VIZEZU_X86_KERNELS
#include <immintrin.h>

namespace vizezu::avx2 {

namespace {

template <int DIRECTION>
VIZEZU_TARGET_AVX2 inline int32_t step(int16_t* weights, const int16_t* adapt,
                                       const int16_t* inputs, unsigned order) {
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

}  // namespace

VIZEZU_TARGET_AVX2 int32_t long_step(int16_t* weights, const int16_t* adapt, int32_t direction,
                                     const int16_t* inputs, unsigned order) {
  if (order % 32 != 0) {
    // Orders of an odd multiple of 16: the plain code, which gives the same.
    return reference::long_step(weights, adapt, direction, inputs, order);
  }
  if (direction > 0) return step<1>(weights, adapt, inputs, order);
  if (direction < 0) return step<-1>(weights, adapt, inputs, order);
  return step<0>(weights, adapt, inputs, order);
}

}  // namespace vizezu::avx2
#endif
