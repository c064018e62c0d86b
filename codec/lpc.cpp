#include "codec/lpc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace vizezu {

namespace {

// Bits a coefficient is sent with at most, sign included.
constexpr unsigned COEFFICIENT_PRECISION = 15;

// The long stage's inputs are shifted so that their mean magnitude has at most this many
// bits, leaving room in 16 bits for peaks.
constexpr unsigned LONG_INPUT_BITS = 11;

// log2(x) for x > 0 to within 1e-7, from the exponent and a polynomial in the mantissa:
// only exact operations and arithmetic, so that every platform's encoder chooses the
// same orders and writes the same bytes (a library logarithm may differ in its last bit).
double log2_of(double x) {
  int exponent;
  const double m = std::frexp(x, &exponent);  // x = m 2^exponent, m in [0.5, 1)
  const double y = (m - 0.70710678118654752) / (m + 0.70710678118654752);
  const double y2 = y * y;
  // 2 atanh(y) / ln 2, with m / sqrt(1/2) = (1 + y) / (1 - y).
  const double series =
      y * (2.8853900817779268 +
           y2 * (0.96179669392597561 + y2 * (0.57707801635558537 + y2 * 0.41219858311113241)));
  return exponent - 0.5 + series;
}

}  // namespace

void fit_predictor(const int32_t* row, uint32_t n, unsigned max_order, ChannelPlan& plan,
                   std::vector<double>& x) {
  plan.lpc_order = 0;
  plan.lpc_shift = 0;
  max_order = std::min<unsigned>({max_order, CASCADE_MAX_LPC, n / 4});
  std::vector<double> r(max_order + 1, 0.0);
  if (max_order > 0) {
    // Autocorrelation of the values under a window whose ends rise as a smooth step over
    // a sixteenth of the frame each.
    x.resize(n);
    const uint32_t taper = std::max<uint32_t>(1, n / 16);
    for (uint32_t t = 0; t < n; ++t) {
      double w = 1.0;
      const uint32_t edge = std::min(t, n - 1 - t);
      if (edge < taper) {
        const double u = (edge + 0.5) / taper;
        w = u * u * (3 - 2 * u);
      }
      x[t] = row[t] * w;
    }
    // Eight partial sums per lag, each its own chain of additions in a fixed order (so
    // every build gets the same sums), which the compiler may put in vectors.
    for (unsigned lag = 0; lag <= max_order; ++lag) {
      double partial[8] = {};
      const double* now = x.data() + lag;
      const double* before = x.data();
      const std::size_t count = n - lag;
      std::size_t t = 0;
      for (; t + 8 <= count; t += 8) {
        for (std::size_t j = 0; j < 8; ++j) partial[j] += now[t + j] * before[t + j];
      }
      double sum = 0;
      for (; t < count; ++t) sum += now[t] * before[t];
      for (const double p : partial) sum += p;
      r[lag] = sum;
    }
  }
  unsigned best_order = 0;
  std::vector<double> best;
  if (max_order > 0 && r[0] > 0) {
    // Levinson-Durbin, keeping the order whose estimated cost is lowest: the residual's
    // bits (half the log of its energy per value) plus the coefficients'.
    r[0] *= 1.0 + 1e-9;
    std::vector<double> a(max_order + 1, 0.0), next(max_order + 1);
    double error = r[0];
    double best_cost = 0;
    for (unsigned m = 1; m <= max_order; ++m) {
      double acc = r[m];
      for (unsigned i = 1; i < m; ++i) acc -= a[i] * r[m - i];
      const double k = acc / error;
      next = a;
      next[m] = k;
      for (unsigned i = 1; i < m; ++i) next[i] = a[i] - k * a[m - i];
      a.swap(next);
      error *= 1.0 - k * k;
      if (!(error > 0)) break;
      const double cost = 0.5 * n * log2_of(error / r[0]) + m * COEFFICIENT_PRECISION;
      if (cost < best_cost) {
        best_cost = cost;
        best_order = m;
        best.assign(a.begin() + 1, a.begin() + 1 + m);
      }
    }
  }
  if (best_order > 0) {
    double largest = 0;
    for (const double c : best) largest = std::max(largest, std::fabs(c));
    // The shift that puts the largest coefficient just inside the precision.
    int shift = static_cast<int>(COEFFICIENT_PRECISION) - 1;
    while (shift > 0 && largest * std::ldexp(1.0, shift) > 32767.0 * 0.999) --shift;
    plan.lpc_order = best_order;
    plan.lpc_shift = static_cast<unsigned>(shift);
    for (unsigned i = 0; i < best_order; ++i) {
      plan.lpc[i] = static_cast<int32_t>(std::lround(best[i] * std::ldexp(1.0, shift)));
    }
  }
}

void analyse_channel(const int32_t* row, uint32_t n, unsigned max_order, ChannelPlan& plan,
                     std::vector<double>& windowed) {
  fit_predictor(row, n, max_order, plan, windowed);
  // What the long stage will see: the predictor's residual, whose mean magnitude sets
  // its input shift.
  // (Every fourth value tells it well enough.)
  double total = 0;
  uint32_t counted = 0;
  for (uint32_t t = 0; t < n; t += 4, ++counted) {
    int64_t sum = 0;
    const unsigned m = std::min<unsigned>(plan.lpc_order, t);
    for (unsigned i = 0; i < m; ++i) sum += int64_t{plan.lpc[i]} * row[t - 1 - i];
    const int64_t prediction =
        plan.lpc_shift == 0 ? sum : (sum + (int64_t{1} << (plan.lpc_shift - 1))) >> plan.lpc_shift;
    total += std::fabs(static_cast<double>(row[t] - prediction));
  }
  const auto mean = static_cast<uint64_t>(counted ? total / counted : 0);
  const auto bits = static_cast<unsigned>(std::bit_width(mean));
  plan.long_shift = std::min<unsigned>(bits > LONG_INPUT_BITS ? bits - LONG_INPUT_BITS : 0, 24);
}

}  // namespace vizezu
