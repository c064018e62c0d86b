// The channel transforms of the product: the same arithmetic as filter_encode and
// filter_decode with the order and shift fixed, so that the 32 products and the 32
// weight changes of a step compile to a few vector instructions, and without branches
// on the residual's sign (it is as often negative as positive).
#include <cstring>

#include "codec/filter.h"

// Where the build allows it, each transform is compiled for AVX2 and for the baseline
// and the loader picks the one the processor runs.
#if defined(VIZEZU_MULTIVERSION) && defined(__x86_64__) && defined(__GNUC__)
#define VIZEZU_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VIZEZU_CLONES
#endif

namespace vizezu {

namespace {

constexpr int N = FILTER_ORDER;
constexpr uint32_t ROUNDING = 1u << (FILTER_SHIFT - 1);

struct Kernel {
  alignas(64) uint32_t weights[N];
  alignas(64) uint32_t history[FILTER_STORAGE];
  alignas(64) int32_t signs[FILTER_STORAGE];
  uint32_t window;

  Kernel() : window(0) {
    std::memset(weights, 0, sizeof weights);
    std::memset(history, 0, sizeof(uint32_t) * N);
    std::memset(signs, 0, sizeof(int32_t) * N);
  }

  [[gnu::always_inline]] int32_t prediction() const {
    const uint32_t* h = history + window;
    uint32_t acc = ROUNDING;
    for (int i = 0; i < N; ++i) acc += weights[i] * h[i];
    return static_cast<int32_t>(acc) >> FILTER_SHIFT;
  }

  // Adds the sign entries for a negative residual, subtracts them for a positive one.
  [[gnu::always_inline]] void finish_step(int32_t p, int32_t r) {
    int32_t* g = signs + window;
    const uint32_t keep = r != 0 ? ~0u : 0u;
    const uint32_t flip = r > 0 ? ~0u : 0u;
    for (int i = 0; i < N; ++i) {
      const uint32_t change = static_cast<uint32_t>(g[i]) & keep;
      weights[i] += (change ^ flip) - flip;
    }
    history[window + N] = static_cast<uint32_t>(p);
    g[N] = filter_sign_entry(p);
    g[N - 2] >>= 1;
    g[N - 4] >>= 1;
    if (window + N == FILTER_STORAGE - 1) {
      std::memmove(history, history + window, sizeof(uint32_t) * (N + 1));
      std::memmove(signs, signs + window, sizeof(int32_t) * (N + 1));
      window = 0;
    }
    ++window;
  }
};

}  // namespace

VIZEZU_CLONES void encode_channel(std::span<int32_t> row) {
  Kernel k;
  int32_t prev = 0;
  for (int32_t& value : row) {
    const int32_t s = value;
    const int32_t p = wrapping_sub(s, fixed_prediction(prev));
    prev = s;
    const int32_t r = wrapping_sub(p, k.prediction());
    k.finish_step(p, r);
    value = r;
  }
}

VIZEZU_CLONES void decode_channel(std::span<int32_t> row) {
  Kernel k;
  int32_t prev = 0;
  for (int32_t& value : row) {
    const int32_t r = value;
    const int32_t p = wrapping_add(r, k.prediction());
    k.finish_step(p, r);
    prev = wrapping_add(p, fixed_prediction(prev));
    value = prev;
  }
}

}  // namespace vizezu
