// The second stream version's codec: the residual code with its escape, the long
// stage's vector kernel against the plain one, and the cascade under every kernel set.
#include "codec/cascade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/residual_coder.h"
#include "fixtures.h"
#include "kernels.h"

namespace vizezu {
namespace {

// ---- The residual code.

// Values coded after `lead` bits of a marker, so that the codes start mid-byte as a
// frame's do, and followed by 8 more marker bits.
struct Coded {
  std::vector<uint8_t> bytes;
  uint64_t codes_end = 0;  // the bit after the last code
};

constexpr uint32_t MARKER = 0xA5;

Coded code(const std::vector<int32_t>& values, unsigned lead) {
  BitStream out;
  bits_init_write(out);
  put_bits(out, MARKER, lead);
  residual_encode(out, values);
  Coded c;
  c.codes_end = out.bit_pos;
  put_bits(out, MARKER, 8);
  c.bytes.assign(out.data.get(), out.data.get() + bits_byte_count(out));
  return c;
}

// Reads n values from bit `from` of the bytes, leaving the position in *end.
std::vector<int32_t> read_back(const std::vector<uint8_t>& bytes, uint64_t from, std::size_t n,
                               uint64_t* end) {
  BitStream in;
  bits_init_read(in, static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(in.data.get(), bytes.data(), bytes.size());
  in.bit_pos = from;
  std::vector<int32_t> values(n);
  residual_decode(in, values);
  *end = in.bit_pos;
  return values;
}

std::vector<int32_t> repeated(std::size_t n, int32_t v) {
  return std::vector<int32_t>(n, v);
}

template <class... More>
std::vector<int32_t> joined(std::vector<int32_t> first, const More&... more) {
  (first.insert(first.end(), more.begin(), more.end()), ...);
  return first;
}

TEST(ResidualCoder, ValuesComeBackAndTheCodesEndWhereTheyWereWritten) {
  // The cascade's predictions wrap, so its residuals can be any 32-bit value, INT32_MIN
  // (whose double does not fit in 32 bits) among them.
  const int32_t top = INT32_MAX, low = INT32_MIN;
  auto full_range = testing::full_range_row(3000, 7);
  full_range[1234] = low;
  const std::vector<testing::NamedRow> cases = {
      {"empty", {}},
      {"zero", {0}},
      {"largest", {top}},
      {"most_negative", {low}},
      {"next_to_the_most_negative", {low + 1, 0, low, low + 1}},
      {"alternating_extremes", testing::square_row(300, 1, low, top)},
      {"long_silence", repeated(20000, 0)},
      // The running mean is small when the huge values arrive: they escape.
      {"quiet_then_full_scale",
       joined(testing::random_row(2000, -3, 3, 1), std::vector<int32_t>{top, low, 8388607, -1},
              testing::random_row(500, -3, 3, 2), std::vector<int32_t>{1 << 30})},
      {"jumps_between_sizes", joined(repeated(40, 1), repeated(40, 1 << 20), repeated(40, -5),
                                     repeated(40, top), repeated(200, 0), repeated(3, -(1 << 16)))},
      // The mean at its largest: the parameter at its cap of 28 bits codes every value
      // without the escape, then falls back as the values shrink.
      {"parameter_at_its_cap", joined(repeated(300, top), repeated(300, low), repeated(300, 2))},
      {"full_range", full_range},
      {"music_16bit", testing::music_row(5000, 44100, 32768, 4)},
  };
  for (const auto& [name, values] : cases) {
    for (const unsigned lead : {0u, 3u, 8u}) {
      SCOPED_TRACE(name + ", codes from bit " + std::to_string(lead));
      const Coded c = code(values, lead);
      uint64_t end = 0;
      ASSERT_EQ(read_back(c.bytes, lead, values.size(), &end), values);
      ASSERT_EQ(end, c.codes_end);
      // No code is longer than the escape with 32 bits.
      EXPECT_LE(c.codes_end - lead, 57 * values.size());
      BitStream marker;
      bits_init_read(marker, static_cast<uint32_t>(c.bytes.size()));
      std::memcpy(marker.data.get(), c.bytes.data(), c.bytes.size());
      marker.bit_pos = end;
      uint32_t after = 0;
      ASSERT_EQ(get_bits(marker, after, 8), 0);
      EXPECT_EQ(after, MARKER);
    }
  }
}

// The lengths of single codes from the starting mean (parameter 8): a value whose
// quotient is 19 takes the plain code, one more takes the escape, whose length field
// gives the value's bits.
TEST(ResidualCoder, CodeLengthsAroundTheEscape) {
  struct Case {
    int32_t value;
    uint64_t bits;
  };
  const Case cases[] = {
      {0, 1 + 8},                // u = 0
      {1, 1 + 8},                // u = 1
      {128, 1 + 8},              // u = 255: quotient 0
      {-128, 2 + 8},             // u = 256: quotient 1
      {2560, 20 + 8},            // u = 5119: quotient 19, the longest plain code
      {-2560, 20 + 5 + 13},      // u = 5120: the escape, 13 bits of value
      {INT32_MAX, 20 + 5 + 32},  // u = 2^32 - 3
      {INT32_MIN, 20 + 5 + 32},  // u = 2^32 - 1
      {-(1 << 30), 20 + 5 + 32},
  };
  for (const Case& c : cases) {
    const Coded coded = code({c.value}, 0);
    EXPECT_EQ(coded.codes_end, c.bits) << c.value;
  }
  // The escape's fields: twenty one-bits, the bit count less one, the value's bits.
  const Coded escape = code({-2560}, 0);
  BitStream in;
  bits_init_read(in, static_cast<uint32_t>(escape.bytes.size()));
  std::memcpy(in.data.get(), escape.bytes.data(), escape.bytes.size());
  uint32_t run = 0, count = 0, value = 0;
  ASSERT_EQ(get_bits(in, run, 20), 0);
  ASSERT_EQ(get_bits(in, count, 5), 0);
  ASSERT_EQ(get_bits(in, value, 13), 0);
  EXPECT_EQ(run, 0xFFFFFu);
  EXPECT_EQ(count, 12u);
  EXPECT_EQ(value, 5120u);
}

// A damaged payload is read to the end of its codes whatever it holds: every code ends
// within 57 bits, also past the payload's bytes (read as zeros).
TEST(ResidualCoder, AnyBytesDecodeWithinBounds) {
  std::mt19937 rng(5);
  std::vector<std::vector<uint8_t>> payloads = {
      {}, std::vector<uint8_t>(64, 0xFF), std::vector<uint8_t>(300, 0xFF)};
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> noise(rng() % 200);
    for (auto& b : noise) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
    payloads.push_back(noise);
  }
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    for (const uint64_t from : {uint64_t{0}, uint64_t{5}}) {
      uint64_t end = 0;
      const std::vector<int32_t> values = read_back(payloads[i], from, 777, &end);
      EXPECT_GT(end, from + 776) << "payload " << i;
      EXPECT_LE(end, from + 57 * 777) << "payload " << i;
      // What was read is coded again to the same values.
      const Coded again = code(values, 0);
      uint64_t again_end = 0;
      EXPECT_EQ(read_back(again.bytes, 0, values.size(), &again_end), values) << "payload " << i;
    }
  }
}

// ---- The long stage's kernel.

#ifdef VIZEZU_X86_KERNELS
// Weights, adapt values and inputs, with the weights 32-byte aligned as the kernel wants
// them and the other two at any offset, as the cascade's sliding windows are.
struct LongCase {
  alignas(32) int16_t weights[CASCADE_MAX_LONG];
  int16_t adapt[CASCADE_MAX_LONG + 16];
  int16_t inputs[CASCADE_MAX_LONG + 16];
};

TEST(CascadeLongStep, Avx2MatchesReference) {
  if (!cpu::contains(cpu::supported(), cpu::Kernels::avx2)) {
    GTEST_SKIP() << "this processor has no AVX2";
  }
  std::mt19937 rng(11);
  auto any = [&rng] { return static_cast<int16_t>(rng()); };
  // How each array is filled: random, an extreme, or random among the extremes.
  using Fill = int16_t (*)(std::mt19937&);
  const std::pair<const char*, Fill> fills[] = {
      {"random", [](std::mt19937& r) { return static_cast<int16_t>(r()); }},
      {"min", [](std::mt19937&) { return int16_t{-32768}; }},
      {"max", [](std::mt19937&) { return int16_t{32767}; }},
      {"extremes", [](std::mt19937& r) { return static_cast<int16_t>(r() % 2 ? -32768 : 32767); }},
      {"small",
       [](std::mt19937& r) { return static_cast<int16_t>(static_cast<int>(r() % 9) - 4); }},
  };
  auto kernel = std::make_unique<LongCase>();
  auto plain = std::make_unique<LongCase>();
  for (const unsigned order : {16u, 32u, 48u, 256u, 1024u}) {
    for (const auto& [weights_name, weights_fill] : fills) {
      for (const auto& [adapt_name, adapt_fill] : fills) {
        SCOPED_TRACE(std::to_string(order) + " taps, weights " + weights_name + ", adapt " +
                     adapt_name);
        for (auto& w : kernel->weights) w = weights_fill(rng);
        for (auto& a : kernel->adapt) a = adapt_fill(rng);
        for (auto& x : kernel->inputs) x = adapt_fill(rng);
        *plain = *kernel;
        // Steps in every direction, the weights carried from step to step, so that
        // they run into both saturation limits.
        for (int step = 0; step < 12; ++step) {
          const int32_t direction = step < 6 ? step % 3 - 1 : std::array{INT32_MIN, 0, 7}[step % 3];
          const unsigned offset = rng() % 16;
          if (step % 4 == 3) {
            for (auto& x : kernel->inputs) x = any();
            std::memcpy(plain->inputs, kernel->inputs, sizeof kernel->inputs);
          }
          const int32_t got = avx2::long_step(kernel->weights, kernel->adapt + offset, direction,
                                              kernel->inputs + (offset ^ 5) % 16, order);
          const int32_t expected =
              reference::long_step(plain->weights, plain->adapt + offset, direction,
                                   plain->inputs + (offset ^ 5) % 16, order);
          ASSERT_EQ(got, expected) << "step " << step;
          ASSERT_EQ(0, std::memcmp(kernel->weights, plain->weights, sizeof kernel->weights))
              << "step " << step;
        }
      }
    }
  }
}

#endif

// The sum of products wraps at 32 bits: two -32768 x -32768 products make 2^31.
TEST(CascadeLongStep, SumsWrap) {
  std::vector<int16_t> adapt(32, 0), inputs(32, -32768);
  struct Case {
    unsigned products;  // weights at -32768, the rest 0
    int32_t sum;
  };
  for (const Case c :
       {Case{1, 1 << 30}, Case{2, INT32_MIN}, Case{3, -(1 << 30)}, Case{4, 0}, Case{32, 0}}) {
    alignas(32) int16_t weights[32] = {};
    std::fill_n(weights, c.products, int16_t{-32768});
    EXPECT_EQ(reference::long_step(weights, adapt.data(), 0, inputs.data(), 32), c.sum)
        << c.products;
#ifdef VIZEZU_X86_KERNELS
    if (cpu::contains(cpu::supported(), cpu::Kernels::avx2)) {
      EXPECT_EQ(avx2::long_step(weights, adapt.data(), 0, inputs.data(), 32), c.sum) << c.products;
    }
#endif
  }
}

// ---- The cascade, under each kernel set.

class CascadeKernel : public testing::EachKernel {};
INSTANTIATE_TEST_SUITE_P(Each, CascadeKernel,
                         ::testing::Values(cpu::Kernels::baseline, cpu::Kernels::avx2),
                         testing::KernelName{});

struct PlanCase {
  std::string name;
  CascadePlan plan;
};

// A channel's plan with `order` coefficients of `width` bits (sign included), drawn at
// random among the widest values, and the given shifts.
ChannelPlan channel_plan(unsigned order, unsigned width, unsigned lpc_shift, unsigned long_shift,
                         uint32_t seed) {
  ChannelPlan p;
  p.lpc_order = order;
  p.lpc_shift = lpc_shift;
  p.long_shift = long_shift;
  const int32_t top = (1 << (width - 1)) - 1;
  const auto coefficients = testing::random_row(order, -top - 1, top, seed);
  for (unsigned i = 0; i < order; ++i) p.lpc[i] = coefficients[i];
  if (order > 1) p.lpc[1] = -top - 1;  // the most negative coefficient the frame can send
  return p;
}

std::vector<PlanCase> plans() {
  auto make = [](std::string name, unsigned long_order, std::vector<ChannelPlan> channels) {
    return PlanCase{std::move(name), CascadePlan{long_order, std::move(channels)}};
  };
  return {
      make("nothing_but_the_adaptive_stages", 0, {channel_plan(0, 1, 0, 0, 1)}),
      make("long_16_lpc_1", 16, {channel_plan(1, 16, 14, 0, 2)}),
      make("long_32_lpc_12_two_channels", 32,
           {channel_plan(12, 15, 13, 4, 3), channel_plan(12, 15, 12, 0, 4)}),
      make("long_256_lpc_32_three_channels", 256,
           {channel_plan(32, 20, 18, 8, 5), channel_plan(0, 1, 0, 24, 6),
            channel_plan(1, 2, 0, 0, 7)}),
      make("hostile_width_24_shift_0", 32, {channel_plan(32, 24, 0, 0, 8)}),
      make("hostile_width_24_shift_31_long_shift_24", 256,
           {channel_plan(32, 24, 31, 24, 9), channel_plan(12, 24, 0, 24, 10)}),
      make("hostile_long_16_three_channels", 16,
           {channel_plan(32, 24, 0, 24, 11), channel_plan(32, 24, 31, 0, 12),
            channel_plan(12, 24, 7, 12, 13)}),
      // Orders about the vector kernels' windows of 8.
      make("lpc_8_9_17_no_long_stage", 0,
           {channel_plan(8, 18, 15, 0, 14), channel_plan(9, 24, 20, 0, 15),
            channel_plan(17, 12, 9, 0, 16)}),
  };
}

// Rows for a plan's channels: wrapping 32-bit words, extremes, audio, silence.
std::vector<testing::NamedRow> shaped_rows(std::size_t n, uint32_t seed) {
  return {
      {"full_range", testing::full_range_row(n, seed)},
      {"extremes", testing::square_row(n, 1, INT32_MIN, INT32_MAX)},
      {"square_24bit", testing::square_row(n, 29, -8388608, 8388607)},
      {"music_24bit", testing::music_row(n, 44100, 8388608, seed)},
      {"music_16bit", testing::music_row(n, 44100, 32768, seed + 1)},
      {"silence", std::vector<int32_t>(n, 0)},
  };
}

std::vector<int32_t*> pointers(std::vector<std::vector<int32_t>>& rows) {
  std::vector<int32_t*> p;
  for (auto& r : rows) p.push_back(r.data());
  return p;
}

using Rows = std::vector<std::vector<int32_t>>;

Rows encoded(const CascadePlan& plan, Rows rows, uint32_t n) {
  CascadeScratch scratch;
  cascade_encode(plan, pointers(rows).data(), n, scratch);
  return rows;
}

Rows decoded(const CascadePlan& plan, Rows rows, uint32_t n) {
  CascadeScratch scratch;
  cascade_decode(plan, pointers(rows).data(), n, scratch);
  return rows;
}

// Every kernel set gives the baseline's residuals and restores every row from them; the
// channels of a plan take different shapes, so that the cross-channel taps see unlike
// neighbours.
TEST_P(CascadeKernel, ResidualsMatchTheBaselineAndComeBack) {
  for (const PlanCase& pc : plans()) {
    for (const uint32_t n : {0u, 1u, 2u, 17u, 33u, 2500u}) {
      const auto shapes = shaped_rows(n, n + 1);
      for (std::size_t s = 0; s < shapes.size(); ++s) {
        SCOPED_TRACE(pc.name + ", " + std::to_string(n) + " samples, from " + shapes[s].name);
        Rows rows;
        for (std::size_t c = 0; c < pc.plan.channels.size(); ++c) {
          rows.push_back(shapes[(s + c) % shapes.size()].row);
        }
        ASSERT_TRUE(cpu::force_kernels_for_testing(cpu::Kernels::baseline));
        const Rows expected = encoded(pc.plan, rows, n);
        ASSERT_TRUE(cpu::force_kernels_for_testing(GetParam()));
        const Rows residuals = encoded(pc.plan, rows, n);
        ASSERT_EQ(residuals, expected);
        ASSERT_EQ(decoded(pc.plan, residuals, n), rows);
      }
    }
  }
}

// The predictor alone, as frames without the adaptive stages take it, over a row cut into
// blocks, each with its own plan and the blocks before as its history (blocks shorter than
// the orders, so that a window spans several): every set gives the baseline's residuals,
// and every row, wrapping words included, comes back from them, alone and beside another
// row of other plans (some blocks of one row predicted, the other's not).
TEST_P(CascadeKernel, PredictorAloneMatchesTheBaselineAndComesBack) {
  using Step = void (*)(std::span<const ChannelPlan>, uint32_t, int32_t*, uint32_t);
  const auto run = [](Step step, const std::vector<ChannelPlan>& plans, uint32_t block,
                      std::vector<int32_t> row) {
    step(plans, block, row.data(), static_cast<uint32_t>(row.size()));
    return row;
  };
  for (const PlanCase& pc : plans()) {
    for (const uint32_t n : {0u, 1u, 2u, 9u, 17u, 33u, 2500u}) {
      for (const uint32_t block : {7u, 256u, 4096u}) {
        std::vector<ChannelPlan> blocks;
        for (uint32_t b = 0; b * block < n; ++b) {
          blocks.push_back(pc.plan.channels[b % pc.plan.channels.size()]);
        }
        for (const auto& shape : shaped_rows(n, n + 3)) {
          SCOPED_TRACE(pc.name + ", " + std::to_string(n) + " samples in blocks of " +
                       std::to_string(block) + ", from " + shape.name);
          ASSERT_TRUE(cpu::force_kernels_for_testing(cpu::Kernels::baseline));
          const auto expected = run(predictor_encode, blocks, block, shape.row);
          ASSERT_TRUE(cpu::force_kernels_for_testing(GetParam()));
          const auto residuals = run(predictor_encode, blocks, block, shape.row);
          ASSERT_EQ(residuals, expected);
          ASSERT_EQ(run(predictor_decode, blocks, block, residuals), shape.row);
          std::vector<ChannelPlan> other(blocks.size());
          for (std::size_t b = 0; b < blocks.size(); ++b) {
            if (b % 3 != 1) other[b] = pc.plan.channels[(b + 1) % pc.plan.channels.size()];
          }
          const auto second = testing::music_row(n, 44100, 8388608, n + 5);
          auto first_back = residuals;
          auto second_back = run(predictor_encode, other, block, second);
          predictor_decode_pair(blocks, first_back.data(), other, second_back.data(), block, n);
          ASSERT_EQ(first_back, shape.row);
          ASSERT_EQ(second_back, second);
        }
      }
    }
  }
}

// The scratch of a longer frame, left as the last frame left it, changes nothing: every
// state starts cleared.
TEST_P(CascadeKernel, ScratchCarriesNothingFromFrameToFrame) {
  const CascadePlan plan = plans()[3].plan;
  Rows first, second;
  for (uint32_t c = 0; c < 3; ++c) {
    first.push_back(testing::music_row(3000, 44100, 8388608, c));
    second.push_back(testing::random_row(1000, -8388608, 8388607, c + 9));
  }
  CascadeScratch shared;
  cascade_encode(plan, pointers(first).data(), 3000, shared);
  Rows residuals = second;
  cascade_encode(plan, pointers(residuals).data(), 1000, shared);
  EXPECT_EQ(residuals, encoded(plan, second, 1000));
  cascade_decode(plan, pointers(residuals).data(), 1000, shared);
  EXPECT_EQ(residuals, second);
}

}  // namespace
}  // namespace vizezu
