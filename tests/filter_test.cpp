#include "codec/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "signals.h"

namespace vizezu {
namespace {

using Transform = void (*)(std::span<int32_t>);

std::vector<int32_t> apply(Transform f, std::vector<int32_t> row) {
  f(row);
  return row;
}

TEST(Filter, WorkedExamples) {
  struct Case {
    std::vector<int32_t> row, residuals;
  };
  const Case cases[] = {
      {{1000, 1000, 1000, 1000, 1000}, {1000, 32, 32, 32, 31}},
      {{-33, 0}, {-33, 31}},
      {{33, 0}, {33, -31}},
      {{-1, -1, -1}, {-1, -1, -1}},
      {{123456}, {123456}},  // the first value passes both stages unchanged
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply(&encode_channel, c.row), c.residuals);
    EXPECT_EQ(apply(&reference::encode_channel, c.row), c.residuals);
    EXPECT_EQ(apply(&decode_channel, c.residuals), c.row);
    EXPECT_EQ(apply(&reference::decode_channel, c.residuals), c.row);
  }
}

TEST(Filter, AdaptiveStepsAndWeights) {
  auto filter = std::make_unique<AdaptiveFilter>();
  filter_reset(*filter);
  std::vector<int32_t> residuals;
  for (int i = 0; i < 8; ++i) {
    int32_t v = 100;
    filter_encode(*filter, v, FILTER_ORDER, FILTER_SHIFT);
    residuals.push_back(v);
  }
  EXPECT_EQ(residuals, (std::vector<int32_t>{100, 100, 100, 99, 98, 97, 95, 94}));
  const std::vector<int32_t> weights(filter->weights + 24, filter->weights + 32);
  EXPECT_EQ(weights, (std::vector<int32_t>{0, 1, 2, 3, 8, 10, 24, 28}));
  EXPECT_EQ(std::count(filter->weights, filter->weights + 24, 0), 24);

  // An input of 0 stores a sign entry of 0, and a residual of 0 moves no weight.
  auto idle = std::make_unique<AdaptiveFilter>();
  filter_reset(*idle);
  for (int i = 0; i < 40; ++i) {
    int32_t v = 0;
    filter_encode(*idle, v, FILTER_ORDER, FILTER_SHIFT);
    EXPECT_EQ(v, 0);
  }
  EXPECT_EQ(std::count(idle->weights, idle->weights + 257, 0), 257);
}

// The product's transforms against the step-by-step ones, and decoding against encoding,
// over every row shape: wrapping values, extremes, silence and rows long enough to cross
// the window copy several times.
TEST(Filter, FastTransformsMatchReferenceAndRoundTrip) {
  for (const auto& [name, row] : testing::codec_rows()) {
    const auto residuals = apply(&reference::encode_channel, row);
    ASSERT_EQ(apply(&encode_channel, row), residuals) << name;
    ASSERT_EQ(apply(&decode_channel, residuals), row) << name;
    ASSERT_EQ(apply(&reference::decode_channel, residuals), row) << name;
  }
}

TEST(Filter, WindowCopyIsInvisible) {
  // A plain filter over the whole row's history, whose windows never wrap, gives the
  // same residuals as the sliding storage with its copy at index 4096.
  const auto row = testing::music_row(9000, 44100, 32768, 11);
  const auto residuals = apply(&reference::encode_channel, row);
  std::vector<int64_t> history(FILTER_ORDER, 0);
  std::vector<uint32_t> weights(FILTER_ORDER, 0);
  int32_t prev = 0;
  for (std::size_t n = 0; n < row.size(); ++n) {
    const int32_t p = wrapping_sub(row[n], fixed_prediction(prev));
    prev = row[n];
    uint32_t acc = 512;
    for (int i = 0; i < FILTER_ORDER; ++i) {
      acc += weights[i] * static_cast<uint32_t>(history[history.size() - FILTER_ORDER + i]);
    }
    const int32_t r = wrapping_sub(p, static_cast<int32_t>(acc) >> FILTER_SHIFT);
    ASSERT_EQ(r, residuals[n]) << n;
    // Sign entries by age: 4 for the two newest inputs, 2 for the next two, then 1.
    for (int i = 0; i < FILTER_ORDER; ++i) {
      const int64_t h = history[history.size() - FILTER_ORDER + i];
      const int age = FILTER_ORDER - i;
      const int32_t scale = age <= 2 ? 4 : age <= 4 ? 2 : 1;
      const int32_t s = (h > 0) - (h < 0);
      weights[i] += static_cast<uint32_t>((r > 0) - (r < 0)) * static_cast<uint32_t>(s * scale);
    }
    history.push_back(p);
  }
}

}  // namespace
}  // namespace vizezu
