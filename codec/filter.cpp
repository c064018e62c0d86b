#include "codec/filter.h"

#include <algorithm>
#include <cstring>

namespace vizezu {

namespace {

// Slides a window one entry on; at the end of the storage its FILTER_ORDER + 1 entries
// move to the front first.
void advance_window(int32_t* storage, uint32_t& window) {
  if (window + FILTER_ORDER == FILTER_STORAGE - 1) {
    std::memmove(storage, storage + window, sizeof(int32_t) * (FILTER_ORDER + 1));
    window = 0;
  }
  ++window;
}

int32_t predict(const AdaptiveFilter& f) {
  const int32_t* h = f.history + f.history_window;
  uint32_t acc = 1u << (FILTER_SHIFT - 1);
  for (int i = 0; i < FILTER_ORDER; ++i) {
    acc += static_cast<uint32_t>(f.weights[i]) * static_cast<uint32_t>(h[i]);
  }
  return static_cast<int32_t>(acc) >> FILTER_SHIFT;
}

// The weights move by the sign entries of the earlier inputs, against the residual's
// sign; then p's own sign entry joins and two older entries are halved.
void adapt_and_advance(AdaptiveFilter& f, int32_t p, int32_t r) {
  int32_t* g = f.signs + f.sign_window;
  if (r < 0) {
    for (int i = 0; i < FILTER_ORDER; ++i) f.weights[i] = wrapping_add(f.weights[i], g[i]);
  } else if (r > 0) {
    for (int i = 0; i < FILTER_ORDER; ++i) f.weights[i] = wrapping_sub(f.weights[i], g[i]);
  }
  g[FILTER_ORDER] = filter_sign_entry(p);
  g[FILTER_ORDER - 2] >>= 1;
  g[FILTER_ORDER - 4] >>= 1;
  advance_window(f.signs, f.sign_window);
  advance_window(f.history, f.history_window);
}

}  // namespace

void filter_reset(AdaptiveFilter& filter) {
  std::memset(&filter, 0, sizeof filter);
}

void filter_encode(AdaptiveFilter& filter, int32_t& value) {
  const int32_t prediction = predict(filter);
  const int32_t p = value;
  filter.history[filter.history_window + FILTER_ORDER] = p;
  const int32_t r = wrapping_sub(p, prediction);
  adapt_and_advance(filter, p, r);
  value = r;
}

void filter_decode(AdaptiveFilter& filter, int32_t& value) {
  const int32_t prediction = predict(filter);
  const int32_t r = value;
  const int32_t p = wrapping_add(r, prediction);
  filter.history[filter.history_window + FILTER_ORDER] = p;
  adapt_and_advance(filter, p, r);
  value = p;
}

namespace reference {

void encode_channel(std::span<int32_t> row) {
  AdaptiveFilter filter;
  filter_reset(filter);
  int32_t prev = 0;
  for (int32_t& value : row) {
    const int32_t s = value;
    int32_t p = wrapping_sub(s, fixed_prediction(prev));
    prev = s;
    filter_encode(filter, p);
    value = p;
  }
}

void decode_channel(std::span<int32_t> row) {
  AdaptiveFilter filter;
  filter_reset(filter);
  int32_t prev = 0;
  for (int32_t& value : row) {
    filter_decode(filter, value);
    value = wrapping_add(value, fixed_prediction(prev));
    prev = value;
  }
}

}  // namespace reference

}  // namespace vizezu
