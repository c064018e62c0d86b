#include "codec/rice.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/filter.h"
#include "fixtures.h"
#include "kernels.h"

namespace vizezu {
namespace {

std::vector<uint8_t> payload(const BitStream& bits) {
  return {bits.data.get(), bits.data.get() + bits_byte_count(bits)};
}

// A reading stream over the given bytes.
BitStream reader(const std::vector<uint8_t>& bytes) {
  BitStream in;
  bits_init_read(in, static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(in.data.get(), bytes.data(), bytes.size());
  return in;
}

TEST(Rice, MappingAndItsInverseCoverEveryWord) {
  EXPECT_EQ(rice_map(0), 0u);
  EXPECT_EQ(rice_map(1), 1u);
  EXPECT_EQ(rice_map(-1), 2u);
  EXPECT_EQ(rice_map(3), 5u);
  EXPECT_EQ(rice_map(INT32_MAX), 0xFFFFFFFDu);
  EXPECT_EQ(rice_map(INT32_MIN), 0u);  // wraps: -2 x INT32_MIN is 2^32
  EXPECT_EQ(rice_map(-INT32_MAX), 0xFFFFFFFEu);
  EXPECT_EQ(rice_unmap(0xFFFFFFFF), 0);  // (u + 1) / 2 wraps to 0
  EXPECT_EQ(rice_unmap(0xFFFFFFFE), -INT32_MAX);
  for (int32_t v : {0, 1, -1, 700, -32768, INT32_MAX, -INT32_MAX})
    EXPECT_EQ(rice_unmap(rice_map(v)), v);
}

// The tests below run for each kernel set the coders have.
class RiceKernel : public testing::EachKernel {};
INSTANTIATE_TEST_SUITE_P(Each, RiceKernel,
                         ::testing::Values(cpu::Kernels::baseline, cpu::Kernels::avx2),
                         testing::KernelName{});

TEST_P(RiceKernel, WorkedExampleBits) {
  const std::vector<int32_t> values{3, -1, 0, 700, -2, 1};
  const std::vector<uint8_t> expected{0x0A, 0x10, 0x00, 0xC0, 0xEE, 0x22, 0x20, 0x00};
  for (auto encode : {&rice_encode, &reference::rice_encode}) {
    BitStream bits;
    bits_init_write(bits);
    encode(bits, values);
    EXPECT_EQ(bits.bit_pos, 62u);
    EXPECT_EQ(payload(bits), expected);
  }
  for (auto decode : {&rice_decode, &reference::rice_decode}) {
    BitStream in = reader(expected);
    std::vector<int32_t> got(values.size());
    decode(in, got);
    EXPECT_EQ(got, values);
    EXPECT_EQ(in.bit_pos, 62u);
  }
}

TEST(Rice, ParameterScheduleOverARunOfZeros) {
  int32_t k = RICE_INITIAL_K;
  int32_t sum = RICE_INITIAL_SUM;
  struct Point {
    int index;
    int32_t k, sum;  // sum -1: not pinned
  };
  const Point points[] = {{10, 10, -1},  {11, 9, 8058}, {21, 9, -1},
                          {22, 8, 3966}, {116, 1, -1},  {117, 0, 15}};
  int index = 0;
  for (const Point& p : points) {
    while (index < p.index) {
      rice_adapt(k, sum, 0, rice_low_bits(k));
      ++index;
    }
    EXPECT_EQ(k, p.k) << "after value " << p.index;
    if (p.sum >= 0) {
      EXPECT_EQ(sum, p.sum) << "after value " << p.index;
    }
  }
  rice_adapt(k, sum, 0, 0);
  EXPECT_EQ(k, 0);
  EXPECT_EQ(sum, 15);
}

// The fused loops' form of the parameter step against the plain one, at and around both
// thresholds of every parameter, for sums that wrapped negative and for extreme values.
TEST(Rice, FastAdaptationStepMatchesThePlainOne) {
  std::vector<int32_t> sums{0, 1, 15, 16, 17, -1, INT32_MIN, INT32_MAX, RICE_INITIAL_SUM};
  for (unsigned shift = 4; shift <= 31; ++shift) {
    const int64_t edge = int64_t{1} << shift;
    for (int64_t d : {-17, -16, -1, 0, 1, 16, 17}) {
      // The sum before the step whose result lands near the edge, given u = 0.
      const int64_t target = edge + d;
      if (target <= INT32_MAX) sums.push_back(static_cast<int32_t>(target + target / 15));
      if (target <= INT32_MAX) sums.push_back(static_cast<int32_t>(target));
    }
  }
  const uint32_t values[] = {0, 1, 2, 1000, 1u << 20, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  std::mt19937 rng(11);
  for (int32_t k = 0; k <= 27; ++k) {
    for (const int32_t sum : sums) {
      for (int i = 0; i < 12; ++i) {
        const uint32_t u = i < 8 ? values[i] : static_cast<uint32_t>(rng()) >> (rng() % 32);
        int32_t k1 = k, sum1 = sum;
        RiceParameter fast;
        fast.k = k;
        fast.sum = sum;
        fast.set_band();
        rice_adapt(k1, sum1, u, rice_low_bits(k));
        fast.step(u);
        ASSERT_EQ(fast.k, k1) << "k " << k << ", sum " << sum << ", u " << u;
        ASSERT_EQ(fast.m, rice_low_bits(k1)) << "k " << k << ", sum " << sum << ", u " << u;
        ASSERT_EQ(fast.sum, sum1) << "k " << k << ", sum " << sum << ", u " << u;
      }
    }
  }
}

TEST_P(RiceKernel, LoudValueAfterSilenceCostsItsWholeRun) {
  std::vector<int32_t> values(117, 0);
  auto bits_for = [](const std::vector<int32_t>& v) {
    BitStream bits;
    bits_init_write(bits);
    rice_encode(bits, v);
    return bits.bit_pos;
  };
  const uint64_t quiet = bits_for(values);
  values.push_back(0);
  EXPECT_EQ(bits_for(values), quiet + 1);  // k is 0: a zero costs one bit
  values.push_back(32767);
  const uint64_t loud = bits_for(values);
  EXPECT_EQ(loud, quiet + 1 + 65534);
  values.push_back(0);  // k rose to 1 only: m is still 0
  EXPECT_EQ(bits_for(values), loud + 1);
  values.push_back(0);  // k is 2 now: m is 1
  EXPECT_EQ(bits_for(values), loud + 1 + 2);
  // Both decoders read the long run back.
  BitStream bits;
  bits_init_write(bits);
  rice_encode(bits, values);
  for (auto decode : {&rice_decode, &reference::rice_decode}) {
    BitStream in = reader(payload(bits));
    std::vector<int32_t> got(values.size());
    decode(in, got);
    EXPECT_EQ(got, values);
  }
}

// Rows of residuals: what the filters give for audio, the whole range the coder adapts
// to, and extreme words whose runs are millions of bits long. (Random 32-bit words
// throughout would make runs of up to 2^32 bits, and payloads past what a frame holds.)
std::vector<testing::NamedRow> residual_rows() {
  std::vector<int32_t> music = testing::music_row(20000, 44100, 32768, 5);
  encode_channel(music);
  return {
      {"empty", {}},
      {"silence", std::vector<int32_t>(3000, 0)},
      {"noise_16bit", testing::random_row(3000, -32768, 32767, 1)},
      {"music_residuals", music},
      {"square_16bit", testing::square_row(3000, 50, -65535, 65535)},
      {"adaptation_range", testing::random_row(3000, -(1 << 25), 1 << 25, 2)},
      {"extreme_words", {INT32_MAX, INT32_MIN, -INT32_MAX, 1, -1, INT32_MIN, 0, 12345}},
      {"runs_across_the_fast_reads_limit",
       [] {
         // After silence k is 0, so a value v is a run of 2v - 1 one-bits: 20 .. 35 make
         // runs from 39 to 69 bits, on both sides of the longest the fast path takes.
         std::vector<int32_t> row;
         for (int32_t v = 20; v <= 35; ++v) {
           row.insert(row.end(), 150, 0);
           row.push_back(v % 2 ? v : -v);
         }
         return row;
       }()},
  };
}

// The fast coders write and read the reference's bits at every starting bit offset.
TEST_P(RiceKernel, FastCodersMatchReferenceAtEveryOffset) {
  for (const auto& [name, row] : residual_rows()) {
    for (unsigned offset = 0; offset < 8; ++offset) {
      BitStream fast, slow;
      bits_init_write(fast);
      bits_init_write(slow);
      put_bits(fast, 0x55, offset);
      put_bits(slow, 0x55, offset);
      rice_encode(fast, row);
      reference::rice_encode(slow, row);
      ASSERT_EQ(fast.bit_pos, slow.bit_pos) << name << " offset " << offset;
      ASSERT_EQ(payload(fast), payload(slow)) << name << " offset " << offset;

      BitStream in = reader(payload(fast));
      in.bit_pos = offset;
      std::vector<int32_t> got(row.size());
      rice_decode(in, got);
      // Every word but INT32_MIN survives the mapping; that one comes back as 0.
      std::vector<int32_t> expected(row);
      for (auto& v : expected) v = rice_unmap(rice_map(v));
      ASSERT_EQ(got, expected) << name << " offset " << offset;
      ASSERT_EQ(in.bit_pos, fast.bit_pos) << name << " offset " << offset;
    }
  }
}

// Damaged or hostile payloads: the fast decoder must follow the end-of-data rules to the
// bit, also where bytes were missing from the input and where runs of ones are long.
TEST_P(RiceKernel, FastDecoderMatchesReferenceOnArbitraryBits) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 400; ++trial) {
    const uint32_t size = rng() % 64;
    const uint32_t held = trial % 3 == 0 ? rng() % (size + 1) : size;
    const int fill = trial % 4;  // random, all ones, all zeros, sparse ones
    std::vector<uint8_t> bytes(held);
    for (auto& b : bytes) {
      b = fill == 0 ? rng() : fill == 1 ? 0xFF : fill == 2 ? 0 : ((rng() % 8 == 0) << (rng() % 8));
    }
    const std::size_t count = rng() % 200;
    const unsigned start = rng() % 8;
    // The bytes past `held` are missing from the input: room was never made for them, or
    // (every other trial) they were taken, as ones, and then given up.
    const uint32_t room = trial % 2 == 0 ? size : held;
    bytes.resize(room, 0xFF);
    BitStream fast, slow;
    for (BitStream* bits : {&fast, &slow}) {
      bits_init_read_partial(*bits, size, room);
      if (room) std::memcpy(bits->data.get(), bytes.data(), room);
      bits_set_held(*bits, held);
      bits->bit_pos = start;
    }
    std::vector<int32_t> a(count), b(count);
    rice_decode(fast, a);
    reference::rice_decode(slow, b);
    ASSERT_EQ(a, b) << "trial " << trial;
    ASSERT_EQ(fast.bit_pos, slow.bit_pos) << "trial " << trial;
  }
}

TEST_P(RiceKernel, DecodingPastTheEndRepeatsTheLastLowPart) {
  // One byte, 0xC0, read from bit 5: the zero-bit, then low part 3 from bits 6..14
  // (bits 8..14 lie in byte 1, equal to size, and read as zero), so the value is 2 and
  // the position 15. The next zero-bit is read at bit 15, but its low part would start
  // in byte 2 and fails, so it repeats the last low part: 2 again, and so does every
  // value after it, whose reads all fail.
  for (auto decode : {&rice_decode, &reference::rice_decode}) {
    BitStream in = reader({0xC0});
    in.bit_pos = 5;
    std::vector<int32_t> got(4);
    decode(in, got);
    EXPECT_EQ(got, (std::vector<int32_t>{2, 2, 2, 2}));
    EXPECT_EQ(in.bit_pos, 16u);
  }
}

TEST_P(RiceKernel, ChannelsFollowEachOtherWithoutAlignment) {
  const std::vector<int32_t> first{5, -3, 0, 12, 40000};
  const std::vector<int32_t> second{-7, 7, 1, 0, -40000, 2};
  BitStream bits;
  bits_init_write(bits);
  rice_encode(bits, first);
  const uint64_t boundary = bits.bit_pos;
  ASSERT_NE(boundary % 8, 0u);  // the second channel starts mid-byte
  rice_encode(bits, second);
  BitStream alone;
  bits_init_write(alone);
  put_bits(alone, 0, 0);
  rice_encode(alone, second);  // starts again from the initial parameter and sum
  EXPECT_EQ(bits.bit_pos - boundary, alone.bit_pos);
  for (auto decode : {&rice_decode, &reference::rice_decode}) {
    BitStream in = reader(payload(bits));
    std::vector<int32_t> a(first.size()), b(second.size());
    decode(in, a);
    EXPECT_EQ(in.bit_pos, boundary);
    decode(in, b);
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);
  }
}

}  // namespace
}  // namespace vizezu
