/*
 * Tests the stream format's fixed records and the helpers around them: the 16-byte stream header
 * with its optional trailing 8-byte count, the 8-byte frame header, the frame length chosen for
 * each sample rate, and the inter-channel transform. The record tests encode known fields, compare
 * the result to a byte table, then decode it back. The transform tests run the forward and then
 * the inverse transform in place, and require every value to come back exactly.
 */
#include "format/stream.h"
#include "format/frame_rows.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "fixtures.h"

namespace vizezu {
namespace {

TEST(StreamRecords, StreamHeaderLayout) {
  StreamHeader h;
  h.channels = 0x0102;
  h.bits_per_sample = 16;
  h.sample_rate = 0xAABBCCDD;
  h.samples_per_channel = 0x80000000u;
  const std::array<uint8_t, 16> bytes{'Z',  'A',  'F',  0x01, 0x02, 0x01, 0x10, 0x00,
                                      0xDD, 0xCC, 0xBB, 0xAA, 0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(encode_stream_header(h), std::vector<uint8_t>(bytes.begin(), bytes.end()));

  // Decoding the same table must give back every field, including a count with its top bit set.
  const StreamHeader back = decode_stream_header(bytes);
  EXPECT_EQ(back.magic, STREAM_MAGIC);
  EXPECT_EQ(back.channels, 0x0102);
  EXPECT_EQ(back.bits_per_sample, 16);
  EXPECT_EQ(back.sample_rate, 0xAABBCCDDu);
  EXPECT_EQ(back.samples_per_channel, 0x80000000u);

  // Whatever the bytes are, they decode into fields that encode back to them.
  std::array<uint8_t, 16> any{};
  // The values run past 255 and wrap in the cast, so the bytes carry no meaningful magic. Even so,
  // the round trip must still give back the same bytes.
  for (std::size_t i = 0; i < any.size(); ++i) any[i] = static_cast<uint8_t>(0xF0 + 7 * i);
  EXPECT_EQ(encode_stream_header(decode_stream_header(any)),
            std::vector<uint8_t>(any.begin(), any.end()));
}

// A second-version stream of more than 2^31 samples or PCM bytes states its count in 64
// bits behind the 16 bytes, with 0xFFFFFFFF in the 32-bit field; one within 32 bits
// never does, and the first version cannot. The decoder takes only the form the encoder
// writes.
TEST(StreamRecords, CountsBeyond32BitsFollowTheHeader) {
  // follows says whether the encoder adds the 8-byte count. acceptable is what
  // stream_header_acceptable must report.
  struct Case {
    std::string name;
    std::array<uint8_t, 4> magic;
    uint16_t channels, bits;
    uint64_t count;
    bool follows, acceptable;
  };
  // PCM size counts as well as the sample count. For example, 0x2AAAAAAB samples times 2 channels
  // times 3 bytes comes to 0x100000002 bytes, so the count follows even though it fits in 32 bits.
  // By contrast, 2^30 samples times 2 bytes is exactly 2^31, so nothing follows.
  const Case cases[] = {
      {"2_gib_of_16_bit_mono", STREAM_MAGIC_2, 1, 16, 1u << 30, false, true},
      {"just_over_2_gib", STREAM_MAGIC_2, 1, 16, (1u << 30) + 1, true, true},
      {"4_gib_of_24_bit_stereo", STREAM_MAGIC_2, 2, 24, 0x2AAAAAABu, true, true},
      {"count_0xffffffff", STREAM_MAGIC_2, 1, 8, 0xFFFFFFFFu, true, true},
      {"a_day_of_float_at_192_khz_in_8_channels", STREAM_MAGIC_2, 8, 0x120, 192000ull * 86400, true,
       true},
      {"2_to_48", STREAM_MAGIC_2, 1, 8, uint64_t{1} << 48, true, true},
      {"beyond_2_to_48", STREAM_MAGIC_2, 1, 8, (uint64_t{1} << 48) + 1, true, false},
      {"pcm_beyond_2_to_56", STREAM_MAGIC_2, 65535, 32, uint64_t{1} << 40, true, false},
      // 2^48 x 2^14 x 4 is 2^64, which would wrap to 0.
      {"pcm_of_2_to_64", STREAM_MAGIC_2, 1 << 14, 32, uint64_t{1} << 48, true, false},
      {"first_version_over_2_gib", STREAM_MAGIC, 1, 16, (1u << 30) + 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamHeader h;
    h.magic = c.magic;
    h.channels = c.channels;
    h.bits_per_sample = c.bits;
    h.sample_rate = 48000;
    h.samples_per_channel = c.count;
    EXPECT_EQ(stream_count_follows(h), c.follows);
    EXPECT_EQ(stream_header_acceptable(h), c.acceptable);
    const std::vector<uint8_t> bytes = encode_stream_header(h);
    // The header is 24 bytes when the count follows and 16 when it does not.
    ASSERT_EQ(bytes.size(), c.follows ? 24u : 16u);
    // Only the fixed 16 bytes are decoded here. When a count follows, decode_stream_count replaces
    // the 0xFFFFFFFF placeholder with the trailing 64-bit value.
    StreamHeader back = decode_stream_header(std::span<const uint8_t, 16>(bytes.data(), 16));
    if (c.follows) {
      EXPECT_EQ(testing::get_le32(&bytes[12]), 0xFFFFFFFFu);
      decode_stream_count(back, std::span<const uint8_t, 8>(bytes.data() + 16, 8));
    }
    // With no trailing count, the header can hold only the low 32 bits of the count.
    EXPECT_EQ(back.samples_per_channel,
              c.follows || c.count < (uint64_t{1} << 32) ? c.count : c.count & 0xFFFFFFFFu);
  }
}

TEST(StreamRecords, FrameHeaderLayoutHasTheCrcFirst) {
  // The byte table puts the CRC in the first four bytes and the byte count in the last four.
  const FrameHeader h{0x11223344u, 0x80000001u};
  const std::array<uint8_t, 8> bytes{0x44, 0x33, 0x22, 0x11, 0x01, 0x00, 0x00, 0x80};
  EXPECT_EQ(encode_frame_header(h), bytes);
  const FrameHeader back = decode_frame_header(bytes);
  EXPECT_EQ(back.crc, 0x11223344u);
  EXPECT_EQ(back.byte_count, 0x80000001u);
}

TEST(FrameLength, Examples) {
  // Pairs of sample rate and expected frame length. A rate of 0 gives a length of 0. The largest
  // 32-bit rate gives a length above 2^32, which is why the result is 64-bit.
  const std::pair<uint32_t, uint64_t> cases[] = {
      {0, 0},
      {1, 1},
      {100, 104},
      {8000, 8359},
      {11025, 11520},
      {22050, 23040},
      {32000, 33437},
      {44100, 46080},
      {48000, 50155},
      {96000, 100310},
      {4110000000u, 4294530612u},
      {0xFFFFFFFFu, 4487802561u},
  };
  // The rate is streamed with a failure so the failing case can be identified.
  for (const auto& [rate, length] : cases) EXPECT_EQ(frame_length(rate), length) << rate;
}

// Applies a transform to one column of values, one per channel.
std::vector<int32_t> transform_column(void (*f)(int32_t* const*, uint32_t, uint32_t),
                                      std::vector<int32_t> column) {
  // Each channel's row points at a single element of column, so the transform runs with a count of
  // 1 and writes its results straight into the copy that is returned.
  std::vector<int32_t*> rows;
  for (auto& v : column) rows.push_back(&v);
  f(rows.data(), static_cast<uint32_t>(column.size()), 1);
  return column;
}

TEST(InterChannelTransform, Examples) {
  struct Case {
    std::vector<int32_t> x, d;
  };
  const Case cases[] = {
      {{0, 3}, {3, 2}},
      {{3, 0}, {-3, 1}},
      {{100, 50}, {-50, 75}},
      {{10, 20, 40}, {10, 20, 30}},
      {{-7}, {-7}},         // one channel is left as it is
      {{0, -3}, {-3, -2}},  // -3 / 2 truncates to -1
      {{5, 0, 0, 1}, {-5, 0, 1, 1}},
  };
  // Every case is checked in both directions: forward from x must give d, and inverse from d must
  // give x.
  for (const Case& c : cases) {
    EXPECT_EQ(transform_column(&forward_transform, c.x), c.d);
    EXPECT_EQ(transform_column(&inverse_transform, c.d), c.x);
  }
}

TEST(InterChannelTransform, InvertsExactlyOnAnyValues) {
  constexpr int32_t lo = std::numeric_limits<int32_t>::min();
  constexpr int32_t hi = std::numeric_limits<int32_t>::max();
  const std::vector<int32_t> extremes{lo, hi, lo + 1, hi - 1, -1, 0, 1, -2, 2};
  for (uint32_t channels = 2; channels <= 8; ++channels) {
    // Columns of random words, then every column over the extreme values that a small
    // counter walks through.
    constexpr uint32_t count = 1500;
    std::vector<std::vector<int32_t>> original(channels);
    for (uint32_t k = 0; k < channels; ++k) {
      original[k] = testing::full_range_row(count, 100 + channels * 10 + k);
      // 729 is 9^3, and channel k takes base-9 digit k of i. Channels 0 to 2 therefore meet every
      // combination of the nine extremes. Higher channels see digit 0, the minimum, at those
      // positions.
      for (uint32_t i = 0; i < 729; ++i) {
        uint32_t digit = i;
        for (uint32_t j = 0; j < k; ++j) digit /= 9;
        original[k][i] = extremes[digit % extremes.size()];
      }
    }
    auto rows = original;
    std::vector<int32_t*> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    forward_transform(pointers.data(), channels, count);
    // This check guards against a forward transform that changes nothing, which would make the
    // round trip pass trivially.
    EXPECT_NE(rows, original);
    inverse_transform(pointers.data(), channels, count);
    EXPECT_EQ(rows, original) << channels << " channels";
  }
}

TEST(InterChannelTransform, TouchesOnlyTheGivenIndexes) {
  std::vector<int32_t> a{1, 2, 3}, b{10, 20, 30};
  int32_t* rows[] = {a.data(), b.data()};
  // With a count of 2, only indexes 0 and 1 of each row are transformed. For example, the pair (1,
  // 10) becomes (9, 6), while the third entries, 3 and 30, stay as they were.
  forward_transform(rows, 2, 2);
  EXPECT_EQ(a, (std::vector<int32_t>{9, 18, 3}));
  EXPECT_EQ(b, (std::vector<int32_t>{6, 11, 30}));
}

}  // namespace
}  // namespace vizezu
