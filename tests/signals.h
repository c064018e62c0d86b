// Generated test signals: rows of signed 32-bit values of known shapes.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vizezu::testing {

inline std::vector<int32_t> random_row(std::size_t n, int32_t lo, int32_t hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> dist(lo, hi);
  std::vector<int32_t> row(n);
  for (auto& v : row) v = dist(rng);
  return row;
}

inline std::vector<int32_t> full_range_row(std::size_t n, uint32_t seed) {
  return random_row(n, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                    seed);
}

inline std::vector<int32_t> square_row(std::size_t n, std::size_t half_period, int32_t lo,
                                       int32_t hi) {
  std::vector<int32_t> row(n);
  for (std::size_t i = 0; i < n; ++i) row[i] = (i / half_period) % 2 ? lo : hi;
  return row;
}

// Sum of sines with a slow envelope and a little noise: sounds like an instrument more
// than any synthetic test tone does, so the filters adapt as they would on music.
inline std::vector<int32_t> music_row(std::size_t n, double rate, int32_t peak, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, peak / 400.0);
  std::vector<int32_t> row(n);
  const double pi = 3.14159265358979323846;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double envelope = 0.55 + 0.45 * std::sin(2 * pi * 0.7 * t);
    const double tone = 0.5 * std::sin(2 * pi * 220.0 * t) + 0.3 * std::sin(2 * pi * 330.5 * t) +
                        0.15 * std::sin(2 * pi * 1761.0 * t);
    double v = peak * 0.95 * envelope * tone + noise(rng);
    if (v > peak - 1) v = peak - 1;
    if (v < -peak) v = -peak;
    row[i] = static_cast<int32_t>(std::lround(v));
  }
  return row;
}

struct NamedRow {
  std::string name;
  std::vector<int32_t> row;
};

// The shapes every codec round trip runs over.
inline std::vector<NamedRow> codec_rows() {
  return {
      {"empty", {}},
      {"silence", std::vector<int32_t>(5000, 0)},
      {"full_range_wrapping", full_range_row(3000, 1)},
      {"square_16bit", square_row(6000, 37, -32768, 32767)},
      {"alternating_extremes_16bit", square_row(3000, 1, -32768, 32767)},
      {"alternating_extremes_32bit", square_row(2000, 1, std::numeric_limits<int32_t>::min(),
                                                std::numeric_limits<int32_t>::max())},
      {"noise_8bit", random_row(4100, -128, 127, 2)},
      {"music_crossing_window_copy", music_row(20000, 44100, 32768, 3)},
  };
}

}  // namespace vizezu::testing
