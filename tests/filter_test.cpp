#include "codec/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/channel_coder.h"
#include "codec/rice.h"
#include "fixtures.h"
#include "kernels.h"

namespace vizezu {
namespace {

using Transform = void (*)(std::span<int32_t>);

std::vector<int32_t> apply(Transform f, std::vector<int32_t> row) {
  f(row);
  return row;
}

// The tests of the fast transforms run for each kernel set they have.
class FilterKernel : public testing::EachKernel {};
INSTANTIATE_TEST_SUITE_P(Each, FilterKernel,
                         ::testing::Values(cpu::Kernels::baseline, cpu::Kernels::avx2),
                         testing::KernelName{});

TEST_P(FilterKernel, WorkedExamples) {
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
    filter_encode(*filter, v);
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
    filter_encode(*idle, v);
    EXPECT_EQ(v, 0);
  }
  EXPECT_EQ(std::count(idle->weights, idle->weights + FILTER_ORDER, 0), FILTER_ORDER);
}

// The product's transforms against the step-by-step ones, and decoding against encoding,
// over every row shape: wrapping values, extremes, silence and rows long enough to cross
// the window copy several times.
TEST_P(FilterKernel, FastTransformsMatchReferenceAndRoundTrip) {
  for (const auto& [name, row] : testing::codec_rows()) {
    const auto residuals = apply(&reference::encode_channel, row);
    ASSERT_EQ(apply(&encode_channel, row), residuals) << name;
    ASSERT_EQ(apply(&decode_channel, residuals), row) << name;
    ASSERT_EQ(apply(&reference::decode_channel, residuals), row) << name;
  }
}

// Rows shorter than, as long as and just longer than the filter, where the kernels'
// windows still reach into the zeros before the channel, with extremes and random words;
// their lengths also end the kernels' eight-wide passes at every remainder.
TEST_P(FilterKernel, ShortRowsMatchReference) {
  for (const std::size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 33, 44}) {
    const std::vector<std::vector<int32_t>> rows{
        testing::random_row(n, -32768, 32767, static_cast<uint32_t>(n)),
        testing::full_range_row(n, static_cast<uint32_t>(n) + 100),
        testing::square_row(n, 1, INT32_MIN, INT32_MAX),
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto residuals = apply(&reference::encode_channel, rows[i]);
      ASSERT_EQ(apply(&encode_channel, rows[i]), residuals) << n << " values, row " << i;
      ASSERT_EQ(apply(&decode_channel, residuals), rows[i]) << n << " values, row " << i;
      // And through the Rice coder, as the decoder reads a frame (only the audio-like row:
      // the residuals of extreme words take millions of bits each).
      if (i != 0) continue;
      BitStream out;
      bits_init_write(out);
      rice_encode(out, residuals);
      BitStream in;
      bits_init_read(in, bits_byte_count(out) + 1);
      std::memcpy(in.data.get(), out.data.get(), bits_byte_count(out));
      std::vector<int32_t> got(n);
      ChannelScratch scratch;
      decode_channel_from(in, got, scratch);
      std::vector<int32_t> expected = residuals;
      for (auto& v : expected) v = rice_unmap(rice_map(v));
      reference::decode_channel(expected);
      ASSERT_EQ(got, expected) << n << " values, row " << i;
      ASSERT_EQ(in.bit_pos, out.bit_pos) << n << " values, row " << i;
    }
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

namespace vizezu {
namespace {

// The filter fused with Rice encoding writes the bits of the two passes.
TEST_P(FilterKernel, OnePassChannelEncodeMatchesFilterThenRice) {
  for (const auto& [name, row] : testing::codec_rows()) {
    if (name.find("32bit") != std::string::npos || name.find("full_range") != std::string::npos) {
      continue;  // rows whose residuals would take millions of bits each
    }
    BitStream fused, split;
    for (BitStream* bits : {&fused, &split}) {
      bits_init_write(*bits);
      put_bits(*bits, 5, 3);  // the channel starts mid-byte
    }
    std::vector<int32_t> values = row;
    ChannelScratch scratch;
    const bool whole = encode_channel_into(fused, values, scratch);
    EXPECT_EQ(values, row) << name;
    reference::encode_channel(values);
    EXPECT_EQ(whole, std::find(values.begin(), values.end(), INT32_MIN) == values.end()) << name;
    reference::rice_encode(split, values);
    ASSERT_EQ(fused.bit_pos, split.bit_pos) << name;
    ASSERT_EQ(0, std::memcmp(fused.data.get(), split.data.get(), bits_byte_count(split))) << name;
  }
}

// A residual of INT32_MIN has no code of its own (it would read back as 0): the fused
// coder says so. The first value's residual is the value itself.
TEST_P(FilterKernel, OnePassChannelEncodeSaysWhenAResidualHasNoCode) {
  for (const int32_t first : {INT32_MIN, INT32_MIN + 1, INT32_MAX, 0}) {
    std::vector<int32_t> values{first, 0, 1, -1};
    BitStream bits;
    bits_init_write(bits);
    ChannelScratch scratch;
    EXPECT_EQ(encode_channel_into(bits, values, scratch), first != INT32_MIN) << first;
  }
}

// Rice decoding fused with the filter must read the same bits and give the same values
// as the two passes, also from damaged payloads and past their end.
TEST_P(FilterKernel, OnePassChannelDecodeMatchesRiceThenFilter) {
  std::vector<std::vector<uint8_t>> payloads;
  for (const auto& [name, row] : testing::codec_rows()) {
    if (name.find("32bit") != std::string::npos || name.find("full_range") != std::string::npos) {
      continue;  // rows whose residuals would take millions of bits each
    }
    std::vector<int32_t> residuals = row;
    encode_channel(residuals);
    BitStream out;
    bits_init_write(out);
    put_bits(out, 5, 3);  // the channel starts mid-byte
    rice_encode(out, residuals);
    payloads.emplace_back(out.data.get(), out.data.get() + bits_byte_count(out));
  }
  std::mt19937 rng(3);
  for (int i = 0; i < 50; ++i) {
    std::vector<uint8_t> noise(rng() % 300);
    for (auto& b : noise) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
    payloads.push_back(noise);
  }
  ChannelScratch scratch;  // reused from call to call, as the decoder does
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const auto& bytes = payloads[i];
    for (std::size_t count : {std::size_t{1}, std::size_t{100}, std::size_t{7000}}) {
      BitStream a, b;
      for (BitStream* bits : {&a, &b}) {
        bits_init_read(*bits, static_cast<uint32_t>(bytes.size()));
        if (!bytes.empty()) std::memcpy(bits->data.get(), bytes.data(), bytes.size());
        bits->bit_pos = 3;
      }
      std::vector<int32_t> fused(count), split(count);
      decode_channel_from(a, fused, scratch);
      reference::rice_decode(b, split);
      reference::decode_channel(split);
      ASSERT_EQ(fused, split) << "payload " << i << ", " << count << " values";
      ASSERT_EQ(a.bit_pos, b.bit_pos) << "payload " << i << ", " << count << " values";
    }
  }
}

// Code values from 2^31 up are read the careful way only (a run of millions of one-bits),
// and the decoder's sign of them is where a negated value could go wrong: 2^32 - 1 is
// the value 0, the others the largest values of either sign.
TEST_P(FilterKernel, OnePassChannelDecodeTakesTheLargestCodeValues) {
  for (const uint32_t u : {0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    BitStream out;
    bits_init_write(out);
    // The first code has 9 low bits (k starts at 10): u >> 9 one-bits, a zero, the rest.
    for (uint32_t q = u >> 9; q > 0;) {
      const unsigned n = std::min(q, 32u);
      put_bits(out, static_cast<uint32_t>((uint64_t{1} << n) - 1), n);
      q -= n;
    }
    put_bits(out, 0, 1);
    put_bits(out, u & 511, 9);
    put_bits(out, 0x5A5A5A5A, 32);  // a few ordinary codes after it
    BitStream a, b;
    for (BitStream* bits : {&a, &b}) {
      bits_init_read(*bits, bits_byte_count(out));
      std::memcpy(bits->data.get(), out.data.get(), bits_byte_count(out));
    }
    std::vector<int32_t> fused(6), split(6);
    ChannelScratch scratch;
    decode_channel_from(a, fused, scratch);
    reference::rice_decode(b, split);
    ASSERT_EQ(split[0], rice_unmap(u));
    reference::decode_channel(split);
    EXPECT_EQ(fused, split) << u;
    EXPECT_EQ(a.bit_pos, b.bit_pos) << u;
  }
}

}  // namespace
}  // namespace vizezu
