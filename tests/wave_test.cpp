#include "format/wave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/errors.h"
#include "fixtures.h"

namespace vizezu {
namespace {

using testing::File;
using testing::set_le;
using testing::wave_file;

WaveHeader header_of(const std::vector<uint8_t>& file) {
  return decode_wave_header(std::span<const uint8_t, WAVE_HEADER_SIZE>(file.data(), 44));
}

ErrorCode error_of(auto&& f) {
  try {
    f();
  } catch (const ConversionError& e) {
    return error_code(e.failure);
  }
  ADD_FAILURE() << "nothing was thrown";
  return ERR_UNKNOWN_COMMAND;
}

TEST(WaveHeader, FieldsAtTheirOffsets) {
  const std::vector<uint8_t> file = wave_file(3, 22050, 16, std::vector<int32_t>(6, 0));
  const WaveHeader h = header_of(file);
  EXPECT_EQ(std::string(h.riff_id.begin(), h.riff_id.end()), "RIFF");
  EXPECT_EQ(h.riff_size, 48u);
  EXPECT_EQ(std::string(h.wave_id.begin(), h.wave_id.end()), "WAVE");
  EXPECT_EQ(std::string(h.fmt_id.begin(), h.fmt_id.end()), "fmt ");
  EXPECT_EQ(h.fmt_size, 16u);
  EXPECT_EQ(h.format_tag, 1);
  EXPECT_EQ(h.channels, 3);
  EXPECT_EQ(h.sample_rate, 22050u);
  EXPECT_EQ(h.byte_rate, 132300u);
  EXPECT_EQ(h.block_align, 6);
  EXPECT_EQ(h.bits_per_sample, 16);
  EXPECT_EQ(std::string(h.data_id.begin(), h.data_id.end()), "data");
  EXPECT_EQ(h.data_size, 12u);

  std::vector<uint8_t> any(44);
  for (std::size_t i = 0; i < any.size(); ++i) any[i] = static_cast<uint8_t>(0x9D * i + 1);
  const auto round_trip = encode_wave_header(header_of(any));
  EXPECT_TRUE(std::equal(round_trip.begin(), round_trip.end(), any.begin()));
}

TEST(WaveHeader, EveryDefectIsRefused) {
  const std::vector<uint8_t> canonical = wave_file(2, 44100, 16, std::vector<int32_t>(8, 0));
  ASSERT_TRUE(wave_header_acceptable(header_of(canonical)));
  for (const auto& defect : testing::header_defects()) {
    auto file = canonical;
    defect.apply(file);
    EXPECT_FALSE(wave_header_acceptable(header_of(file))) << defect.name;
  }
}

TEST(WaveHeader, AcceptedVariants) {
  using Bytes = std::vector<uint8_t>;
  struct Case {
    std::string name;
    void (*apply)(Bytes&);
  };
  const Case cases[] = {
      {"8_bits", [](Bytes& f) { set_le(f, 34, 8, 2); }},
      {"riff_and_data_size_0x80000000",
       [](Bytes& f) {
         set_le(f, 4, 0x80000000u, 4);
         set_le(f, 40, 0x80000000u, 4);
       }},
      {"data_size_equal_to_riff_size", [](Bytes& f) { set_le(f, 40, 52, 4); }},
      {"canonical_2_GiB",
       [](Bytes& f) {
         set_le(f, 4, 0x80000024u, 4);
         set_le(f, 40, 0x80000000u, 4);
       }},
      {"data_size_0", [](Bytes& f) { set_le(f, 40, 0, 4); }},
      {"channels_65535", [](Bytes& f) { set_le(f, 22, 0xFFFF, 2); }},
      // Neither the rate nor the fields derived from it are checked.
      {"sample_rate_0", [](Bytes& f) { set_le(f, 24, 0, 4); }},
      {"byte_rate_and_block_align_wrong",
       [](Bytes& f) {
         set_le(f, 28, 7, 4);
         set_le(f, 32, 9, 2);
       }},
  };
  const Bytes canonical = wave_file(2, 44100, 16, std::vector<int32_t>(8, 0));
  for (const Case& c : cases) {
    Bytes file = canonical;
    c.apply(file);
    EXPECT_TRUE(wave_header_acceptable(header_of(file))) << c.name;
  }
}

TEST(WaveHeader, WhatTheDecoderWrites) {
  struct Case {
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    uint32_t samples;
    uint32_t riff_size, byte_rate;
    uint16_t block_align;
    uint32_t data_size;
  };
  const Case cases[] = {
      {2, 44100, 16, 1000, 4036, 176400, 4, 4000},
      {1, 44100, 16, 1000, 2036, 88200, 2, 2000},
      {2, 8000, 8, 1000, 2036, 16000, 2, 2000},
      {5, 100, 8, 0, 36, 500, 5, 0},
      {1, 48000, 8, 0x80000000u, 0x80000024u, 48000, 1, 0x80000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    const WaveHeader h = make_wave_header(c.channels, c.rate, c.bits, c.samples);
    EXPECT_EQ(h.riff_size, c.riff_size);
    EXPECT_EQ(h.byte_rate, c.byte_rate);
    EXPECT_EQ(h.block_align, c.block_align);
    EXPECT_EQ(h.data_size, c.data_size);
    // Whatever the decoder writes, the encoder takes back (2 GiB of samples included).
    EXPECT_TRUE(wave_header_acceptable(h));
  }
  // The whole record is the canonical header of the samples it announces.
  const auto bytes = encode_wave_header(make_wave_header(3, 22050, 16, 7));
  const auto expected = wave_file(3, 22050, 16, std::vector<int32_t>(21, 0));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin()));
}

// Splits interleaved PCM into rows and joins it back.
TEST(PcmSamples, ConversionBothWays) {
  struct Case {
    uint32_t bytes, channels;
    std::vector<uint8_t> raw;
    std::vector<std::vector<int32_t>> rows;
  };
  const Case cases[] = {
      {1, 1, {0x00, 0x80, 0xFF, 0x7F, 0x81}, {{-128, 0, 127, -1, 1}}},
      {1, 3, {0x00, 0x80, 0xFF, 0x01, 0x02, 0x03}, {{-128, -127}, {0, -126}, {127, -125}}},
      {2,
       1,
       {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00},
       {{-32768, 32767, 0, -1, 1}}},
      {2,
       2,
       {0x00, 0x80, 0xFF, 0x7F, 0x34, 0x12, 0xCC, 0xED},
       {{-32768, 0x1234}, {32767, -0x1234}}},
  };
  for (const Case& c : cases) {
    const auto frames = static_cast<uint32_t>(c.rows[0].size());
    std::vector<std::vector<int32_t>> rows(c.channels, std::vector<int32_t>(frames, 99));
    std::vector<int32_t*> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    split_samples(c.raw.data(), c.bytes, c.channels, frames, pointers.data());
    EXPECT_EQ(rows, c.rows);

    std::vector<uint8_t> raw(c.raw.size(), 0x55);
    join_samples(pointers.data(), c.bytes, c.channels, frames, raw.data());
    EXPECT_EQ(raw, c.raw);
  }
}

TEST(PcmSamples, ValuesOutsideTheRangeWrapOnWrite) {
  std::vector<int32_t> eight{128, -129, 255, 256, -256, INT32_MIN, INT32_MAX};
  const int32_t* rows8[] = {eight.data()};
  std::vector<uint8_t> raw8(eight.size());
  join_samples(rows8, 1, 1, static_cast<uint32_t>(eight.size()), raw8.data());
  EXPECT_EQ(raw8, (std::vector<uint8_t>{0x00, 0xFF, 0x7F, 0x80, 0x80, 0x80, 0x7F}));

  std::vector<int32_t> sixteen{32768, -32769, 65536, 0x12345678, INT32_MIN, INT32_MAX};
  const int32_t* rows16[] = {sixteen.data()};
  std::vector<uint8_t> raw16(2 * sixteen.size());
  join_samples(rows16, 2, 1, static_cast<uint32_t>(sixteen.size()), raw16.data());
  EXPECT_EQ(raw16, (std::vector<uint8_t>{0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x78, 0x56, 0x00, 0x00,
                                         0xFF, 0xFF}));
}

TEST(PcmSamples, ReadReturnsWholeSamplesOnly) {
  // Five bytes of 16-bit samples: the last byte begins a sample the file does not hold.
  const std::vector<uint8_t> bytes{0x01, 0x00, 0x02, 0x00, 0x03};
  MemorySource in(bytes);
  std::vector<uint8_t> raw;
  EXPECT_EQ(read_samples(in, 2, 10, raw), 2u);
  ASSERT_GE(raw.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 4),
            (std::vector<uint8_t>{0x01, 0x00, 0x02, 0x00}));
  EXPECT_EQ(error_of([&] { read_samples(in, 2, 10, raw); }), ERR_READ);
}

TEST(PcmSamples, ReadTakesNoMoreThanAskedAndFailsOnNothing) {
  const std::vector<uint8_t> seven{1, 2, 3, 4, 5, 6, 7};
  MemorySource in(seven);
  std::vector<uint8_t> raw;
  EXPECT_EQ(read_samples(in, 1, 3, raw), 3u);
  EXPECT_EQ(raw, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(error_of([&] { read_samples(in, 1, 0, raw); }), ERR_READ);
  EXPECT_EQ(read_samples(in, 1, 100, raw), 4u);
  EXPECT_EQ(raw, (std::vector<uint8_t>{4, 5, 6, 7}));
  EXPECT_EQ(error_of([&] { read_samples(in, 1, 1, raw); }), ERR_READ);

  MemorySource empty({});
  EXPECT_EQ(error_of([&] { read_samples(empty, 2, 1, raw); }), ERR_READ);
  const std::vector<uint8_t> one{0xAB};
  MemorySource one_byte(one);
  EXPECT_EQ(error_of([&] { read_samples(one_byte, 2, 1, raw); }), ERR_READ);
}

// A request far larger than the file (as a header with an inflated data_size makes)
// reads what is there, across the sizes in which the reading grows its buffer.
TEST(PcmSamples, ReadOfALargeRequestGetsWhatTheFileHolds) {
  std::vector<uint8_t> bytes((3u << 20) + 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  MemorySource in(bytes);
  std::vector<uint8_t> raw;
  EXPECT_EQ(read_samples(in, 2, 0x7FFFFFFFu, raw), bytes.size() / 2);
  ASSERT_GE(raw.size(), bytes.size() - 1);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end() - 1, raw.begin()));
}

TEST(PcmSamples, WriteCountsSamplesAndFailsOnNone) {
  std::vector<uint8_t> written;
  MemorySink out(written);
  const std::vector<uint8_t> raw{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(write_samples(out, 2, raw), 3u);
  EXPECT_EQ(write_samples(out, 1, std::span(raw).first(1)), 1u);
  EXPECT_EQ(written, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 1}));
  EXPECT_EQ(error_of([&] { write_samples(out, 2, {}); }), ERR_WRITE);

  File full = testing::unwritable_file();
  ASSERT_TRUE(full);
  std::setvbuf(full.get(), nullptr, _IONBF, 0);
  FileSink full_sink(full.get());
  EXPECT_EQ(error_of([&] { write_samples(full_sink, 2, raw); }), ERR_WRITE);
}

}  // namespace
}  // namespace vizezu
