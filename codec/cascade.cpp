#include "codec/cascade.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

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
    s.long_weights = reinterpret_cast<int16_t*>(p);
    p += 2 * CASCADE_MAX_LONG;
    s.long_in = reinterpret_cast<int16_t*>(p);
    p += 2 * l.long_entries;
    s.long_adapt = reinterpret_cast<int16_t*>(p);
    p += 2 * l.long_entries;
    s.short_in = reinterpret_cast<int32_t*>(p);
    p += 4 * l.short_entries;
    s.short_adapt = reinterpret_cast<int32_t*>(p);
    p += 4 * l.short_entries;
    s.sign_in = reinterpret_cast<int32_t*>(p);
    p += 4 * l.sign_entries;
    s.sign_adapt = reinterpret_cast<int32_t*>(p);
    p += 4 * l.sign_entries;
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

// The three adaptive stages at one step of every channel, forward (residuals from the
// linear predictor's output) or backward.
template <bool ENCODE>
void adaptive_stages(const CascadePlan& plan, std::vector<ChannelState>& states,
                     int32_t* const* rows, uint32_t samples, LongDotFn dot, LongUpdateFn update) {
  const auto channels = static_cast<uint32_t>(states.size());
  const unsigned order = plan.long_order;
  for (uint32_t t = 0; t < samples; ++t) {
    for (uint32_t c = 0; c < channels; ++c) {
      ChannelState& s = states[c];
      // Predictions, from the past alone (and the channel before's value at t).
      int32_t long_prediction = 0;
      if (order != 0) {
        const int32_t sum = dot(s.long_weights, s.long_in + t, order);
        long_prediction = static_cast<int32_t>(
            static_cast<uint32_t>(scale_down(sum, CASCADE_LONG_SHIFT)) << s.plan->long_shift);
      }
      const int32_t* own = s.short_in + t;  // e2[t-16 .. t-1]
      const int32_t* own_adapt = s.short_adapt + t;
      int32_t cross[CASCADE_SHORT_CROSS] = {};
      int32_t cross_adapt[CASCADE_SHORT_CROSS] = {};
      if (channels > 1) {
        // The channel before at t and t-1; the first channel takes the second's t-1, t-2.
        const ChannelState& n = states[c == 0 ? 1 : c - 1];
        const uint32_t at = CASCADE_SHORT_OWN + t - (c == 0 ? 1 : 0);
        cross[0] = n.short_in[at];
        cross[1] = n.short_in[at - 1];
        cross_adapt[0] = n.short_adapt[at];
        cross_adapt[1] = n.short_adapt[at - 1];
      }
      int64_t short_sum = 0;
      for (unsigned i = 0; i < CASCADE_SHORT_OWN; ++i) {
        short_sum += int64_t{s.short_weights[i]} * own[i];
      }
      for (unsigned i = 0; i < CASCADE_SHORT_CROSS; ++i) {
        short_sum += int64_t{s.short_weights[CASCADE_SHORT_OWN + i]} * cross[i];
      }
      const int32_t short_prediction = scale_down(short_sum, CASCADE_SHORT_SHIFT);
      const int32_t* sign_own = s.sign_in + t;
      int64_t sign_sum = 0;
      for (unsigned i = 0; i < CASCADE_SIGN_TAPS; ++i) {
        sign_sum += int64_t{s.sign_weights[i]} * sign_own[i];
      }
      const int32_t sign_prediction = scale_down(sign_sum, CASCADE_SIGN_SHIFT);

      int32_t e1, e2, e3, r;
      if constexpr (ENCODE) {
        e1 = rows[c][t];
        e2 = wrap_sub(e1, long_prediction);
        e3 = wrap_sub(e2, short_prediction);
        r = wrap_sub(e3, sign_prediction);
        rows[c][t] = r;
      } else {
        r = rows[c][t];
        e3 = wrap_add(r, sign_prediction);
        e2 = wrap_add(e3, short_prediction);
        e1 = wrap_add(e2, long_prediction);
        rows[c][t] = e1;
      }

      // Updates: each stage's weights move by the sign of what it left.
      const int32_t d4 = sign_of(r);
      for (unsigned i = 0; i < CASCADE_SIGN_TAPS; ++i) {
        s.sign_weights[i] = wrap_add(s.sign_weights[i], d4 * s.sign_adapt[t + i]);
      }
      const int32_t d3 = sign_of(e3);
      for (unsigned i = 0; i < CASCADE_SHORT_OWN; ++i) {
        s.short_weights[i] = static_cast<int32_t>(std::clamp<int64_t>(
            int64_t{s.short_weights[i]} + int64_t{d3} * own_adapt[i], INT32_MIN, INT32_MAX));
      }
      for (unsigned i = 0; i < CASCADE_SHORT_CROSS; ++i) {
        int32_t& w = s.short_weights[CASCADE_SHORT_OWN + i];
        w = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t{w} + int64_t{d3} * cross_adapt[i], INT32_MIN, INT32_MAX));
      }
      if (order != 0) update(s.long_weights, s.long_adapt + t, order, sign_of(e2));

      // The new inputs join the windows.
      const int32_t e3c = std::clamp(e3, -SHORT_LIMIT, SHORT_LIMIT);
      s.sign_in[CASCADE_SIGN_TAPS + t] = e3c;
      s.sign_adapt[CASCADE_SIGN_TAPS + t] = SIGN_STEP * sign_of(e3c);
      const int32_t e2c = std::clamp(e2, -SHORT_LIMIT, SHORT_LIMIT);
      s.short_mean += (e2c < 0 ? -int64_t{e2c} : e2c) - (s.short_mean >> 4);
      const auto short_bits = static_cast<unsigned>(std::bit_width(uint64_t(s.short_mean)));
      s.short_in[CASCADE_SHORT_OWN + t] = e2c;
      s.short_adapt[CASCADE_SHORT_OWN + t] =
          static_cast<int32_t>((int64_t{e2c} * (int64_t{1} << SHORT_ADAPT_SHIFT)) >> short_bits);
      if (order != 0) {
        const int16_t h = saturate16(e1 >> s.plan->long_shift);
        s.long_mean += (h < 0 ? -h : h) - (s.long_mean >> 4);
        const auto long_bits = static_cast<unsigned>(std::bit_width(uint32_t(s.long_mean)));
        s.long_in[order + t] = h;
        s.long_adapt[order + t] = saturate16((h * (1 << LONG_ADAPT_SHIFT)) >> long_bits);
      }
    }
  }
}

// The linear predictor's sum for value t of a row holding the channel's values before t.
inline int32_t lpc_prediction(const ChannelPlan& p, const int32_t* row, uint32_t t) {
  int64_t sum = 0;
  const unsigned n = std::min<unsigned>(p.lpc_order, t);
  for (unsigned i = 0; i < n; ++i) sum += int64_t{p.lpc[i]} * row[t - 1 - i];
  if (p.lpc_shift == 0) return static_cast<int32_t>(static_cast<uint32_t>(sum));
  return scale_down(sum, p.lpc_shift);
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
    // Backwards, so that every prediction still reads the values.
    for (uint32_t t = samples; t-- > 0;)
      rows[c][t] = wrap_sub(rows[c][t], lpc_prediction(p, rows[c], t));
  }
  auto states = prepare(plan, channels, samples, scratch);
  adaptive_stages<true>(plan, states, rows, samples, long_dot_kernel(), long_update_kernel());
}

void cascade_decode(const CascadePlan& plan, int32_t* const* rows, uint32_t samples,
                    CascadeScratch& scratch) {
  const auto channels = static_cast<uint32_t>(plan.channels.size());
  auto states = prepare(plan, channels, samples, scratch);
  adaptive_stages<false>(plan, states, rows, samples, long_dot_kernel(), long_update_kernel());
  for (uint32_t c = 0; c < channels; ++c) {
    const ChannelPlan& p = plan.channels[c];
    if (p.lpc_order == 0) continue;
    for (uint32_t t = 0; t < samples; ++t)
      rows[c][t] = wrap_add(rows[c][t], lpc_prediction(p, rows[c], t));
  }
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

}  // namespace reference

LongDotFn long_dot_kernel() {
  return reference::long_dot;
}

LongUpdateFn long_update_kernel() {
  return reference::long_update;
}

}  // namespace vizezu
