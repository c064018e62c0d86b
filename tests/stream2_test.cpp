// The second stream version end to end: round trips of generated audio, the sizes of its
// worst cases, the anatomy of each frame kind read back by a reader of its own, pinned
// streams, and the malformed streams the decoder must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "codec/bitstream.h"
#include "codec/cascade.h"
#include "codec/residual_coder.h"
#include "fixtures.h"
#include "format/crc32.h"
#include "format/frame_rows.h"
#include "format/stream.h"
#include "format/trailer.h"
#include "pipe_source.h"
#include "vizezu/vizezu.hpp"
#ifdef VIZEZU_BINARY
#include "program.h"
#endif

namespace vizezu {
namespace {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<std::vector<int32_t>>;
using testing::FrameRecord;

Bytes encoded(const Bytes& wav, bool extra, unsigned threads = 1, bool verify = false) {
  ConvertOptions options;
  options.extra = extra;
  options.threads = threads;
  options.verify = verify;
  MemorySource in(wav);
  Bytes out;
  MemorySink sink(out);
  encode(in, sink, options);
  return out;
}

struct Restored {
  Bytes wav;
  bool checked = false;  // the checksum block was there and everything it checks matched
};

Restored decoded(const Bytes& stream, unsigned threads = 1) {
  ConvertOptions options;
  options.threads = threads;
  MemorySource in(stream);
  Restored r;
  MemorySink sink(r.wav);
  r.checked = decode(in, sink, options).checked;
  return r;
}

Bytes wave_of(uint16_t bits, const Rows& rows, uint32_t rate) {
  return testing::wave_file(static_cast<uint16_t>(rows.size()), rate, bits,
                            testing::interleave(rows));
}

Bytes payload_of(const Bytes& stream, const FrameRecord& f) {
  return {stream.begin() + static_cast<std::ptrdiff_t>(f.offset + 8),
          stream.begin() + static_cast<std::ptrdiff_t>(f.end())};
}

// The kind byte of every frame, as digits.
std::string kinds_of(const Bytes& stream) {
  std::string kinds;
  for (const FrameRecord& f : testing::frames_of(stream)) {
    kinds += static_cast<char>('0' + stream[f.offset + 8]);
  }
  return kinds;
}

int32_t peak_of(uint16_t bits) {
  return bits == 8 ? 128 : bits == 24 ? 8388608 : 32768;
}

// ---- A reader of cascade payloads, written from the format's description alone.

struct BitReader {
  const Bytes& bytes;
  uint64_t pos = 0;
  // n bits, least significant first; bits past the payload read as zero.
  uint32_t get(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++pos) {
      const uint64_t byte = pos / 8;
      const uint32_t bit = byte < bytes.size() ? (bytes[byte] >> (pos % 8)) & 1u : 0u;
      v |= bit << i;
    }
    return v;
  }
};

struct ParsedChannel {
  std::optional<int32_t> constant;
  ChannelPlan plan;
  unsigned lpc_width = 0;
  std::vector<ChannelPlan> blocks;  // a predictor frame's plans, block by block
  std::vector<int32_t> residuals;
};

struct ParsedCascade {
  unsigned long_order = 0;
  bool transform = false;
  std::vector<unsigned> shifts;  // each channel's zero low bits (a frame of kind 3 or 4)
  uint32_t block = 0;            // the values of a predictor frame's blocks
  std::vector<ParsedChannel> channels;
  uint64_t codes_end = 0;
  unsigned escapes = 0;
};

ParsedCascade parse_cascade(const Bytes& payload, uint32_t channels, uint32_t samples) {
  BitReader r{payload};
  ParsedCascade p;
  const uint32_t kind = r.get(8);
  EXPECT_TRUE(kind == 2 || kind == 3 || kind == 4) << kind;
  // A predictor frame (kind 4) has no long stage, neither its taps nor its shifts, and a
  // predictor for each block of 256 x 2^n values.
  if (kind != 4) p.long_order = r.get(8) * 16;
  p.transform = r.get(1) == 1;
  if (kind == 4) p.block = 256u << r.get(4);
  p.shifts.assign(channels, 0);
  const auto predictor = [&r](ChannelPlan& plan, unsigned& width) {
    plan.lpc_order = r.get(6);
    if (plan.lpc_order == 0) return;
    plan.lpc_shift = r.get(5);
    width = r.get(5);
    for (unsigned i = 0; i < plan.lpc_order; ++i) {
      const uint32_t raw = r.get(width);
      const uint32_t sign = 1u << (width - 1);
      plan.lpc[i] = static_cast<int32_t>(raw ^ sign) - static_cast<int32_t>(sign);
    }
  };
  for (uint32_t c = 0; c < channels; ++c) {
    ParsedChannel& ch = p.channels.emplace_back();
    if (kind != 2) p.shifts[c] = r.get(5);
    if (r.get(1) == 1) {
      ch.constant = static_cast<int32_t>(r.get(32));
      continue;
    }
    if (kind == 4) {
      for (uint32_t b = 0; b * p.block < samples; ++b) {
        predictor(ch.blocks.emplace_back(), ch.lpc_width);
        ch.plan.lpc_order = std::max(ch.plan.lpc_order, ch.blocks.back().lpc_order);
      }
      continue;
    }
    predictor(ch.plan, ch.lpc_width);
    ch.plan.long_shift = r.get(5);
  }
  // Each coded channel's codes: a run of q one-bits ended by a zero and k low bits, or
  // twenty one-bits, five bits of the bit count less one, and the value; k follows a
  // running sum of 16 times the mean code value, starting at 16 x 256.
  for (ParsedChannel& ch : p.channels) {
    if (ch.constant) continue;
    uint64_t sum = 16 * 256;
    for (uint32_t t = 0; t < samples; ++t) {
      const unsigned k = std::min(28u, static_cast<unsigned>(std::bit_width(sum >> 5)));
      unsigned q = 0;
      while (q < 20 && r.get(1) == 1) ++q;
      uint32_t u;
      if (q < 20) {
        u = (q << k) | r.get(k);
      } else {
        ++p.escapes;
        u = r.get(r.get(5) + 1);
      }
      sum = sum + u - (sum >> 4);
      ch.residuals.push_back(u & 1 ? static_cast<int32_t>((uint64_t{u} + 1) / 2)
                                   : static_cast<int32_t>(-int64_t{u / 2}));
    }
  }
  p.codes_end = r.pos;
  return p;
}

// Checks a stream's frames against the samples they hold: a verbatim frame holds the
// frame's PCM bytes, a constant one each channel's value, and a cascade one settings
// whose cascade, run here on the samples, gives the residuals its codes hold, the codes
// filling the payload. A long_order of 0 expects predictor frames (kind 4) in place of
// cascade ones. Returns the number of escapes in the codes.
unsigned check_frames(const Bytes& stream, const Bytes& wav, uint16_t bits, const Rows& rows,
                      unsigned long_order) {
  const std::vector<FrameRecord> frames = testing::frames_of(stream);
  const auto channels = static_cast<uint32_t>(rows.size());
  const uint32_t bps = bits / 8u;
  const uint64_t length = frame_length(testing::get_le32(&stream[8]));
  unsigned escapes = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const FrameRecord& f = frames[i];
    const Bytes payload = payload_of(stream, f);
    EXPECT_EQ(crc32(payload.data(), payload.size()), f.crc);
    const uint64_t first = i * length;
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(length, rows[0].size() - first));
    const std::size_t pcm = std::size_t{n} * channels * bps;
    Rows frame_rows;
    for (const auto& row : rows) {
      frame_rows.emplace_back(row.begin() + static_cast<std::ptrdiff_t>(first),
                              row.begin() + static_cast<std::ptrdiff_t>(first + n));
    }
    EXPECT_LE(payload.size(), 1 + pcm) << "larger than the frame's PCM and a byte";
    switch (payload.at(0)) {
      case 0: {
        const auto at = static_cast<std::ptrdiff_t>(44 + first * channels * bps);
        EXPECT_EQ(Bytes(payload.begin() + 1, payload.end()),
                  Bytes(wav.begin() + at, wav.begin() + at + static_cast<std::ptrdiff_t>(pcm)));
        break;
      }
      case 1: {
        EXPECT_EQ(payload.size(), 1 + 4 * std::size_t{channels});
        if (payload.size() != 1 + 4 * std::size_t{channels}) break;
        for (uint32_t c = 0; c < channels; ++c) {
          const auto value = static_cast<int32_t>(testing::get_le32(&payload[1 + 4 * c]));
          EXPECT_EQ(std::count(frame_rows[c].begin(), frame_rows[c].end(), value), n) << c;
        }
        break;
      }
      case 2:
      case 3:
      case 4: {
        const ParsedCascade p = parse_cascade(payload, channels, n);
        const bool predictor = payload[0] == 4;
        EXPECT_EQ(predictor, long_order == 0);
        EXPECT_EQ(p.long_order, long_order);
        if (predictor) {
          EXPECT_EQ(p.block, 2048u);
        }
        // Two channels are transformed unless a difference could wrap.
        const bool fits = std::all_of(frame_rows.begin(), frame_rows.end(), [](const auto& row) {
          return std::all_of(row.begin(), row.end(),
                             [](int32_t v) { return v >= -(1 << 30) && v < (1 << 30); });
        });
        EXPECT_EQ(p.transform, channels == 2 && fits);
        // The zero low bits shifted out: only where every value has them, the same for
        // both channels that the transform combines.
        if (!predictor) {
          EXPECT_EQ(payload[0] == 3, std::any_of(p.shifts.begin(), p.shifts.end(),
                                                 [](unsigned z) { return z > 0; }));
        }
        for (uint32_t c = 0; c < channels; ++c) {
          if (p.transform) {
            EXPECT_EQ(p.shifts[c], p.shifts[0]);
          }
          for (int32_t& v : frame_rows[c]) {
            EXPECT_EQ(v & ((int32_t{1} << p.shifts[c]) - 1), 0) << "bits shifted out";
            v >>= p.shifts[c];
          }
        }
        EXPECT_GT(p.codes_end, payload.size() * 8 - 8) << "codes end before the last byte";
        EXPECT_LE(p.codes_end, payload.size() * 8) << "codes run past the payload";
        EXPECT_EQ(payload.back() >> (p.codes_end - (payload.size() - 1) * 8), 0)
            << "bits after the codes";
        if (p.transform) {
          std::vector<int32_t*> pointers;
          for (auto& row : frame_rows) pointers.push_back(row.data());
          forward_transform(pointers.data(), channels, n);
        }
        CascadePlan plan{p.long_order, {}};
        std::vector<std::vector<ChannelPlan>> blocks;
        Rows coded, expected;
        for (uint32_t c = 0; c < channels; ++c) {
          const ParsedChannel& ch = p.channels[c];
          if (ch.constant) {
            EXPECT_EQ(std::count(frame_rows[c].begin(), frame_rows[c].end(), *ch.constant), n);
            continue;
          }
          EXPECT_LE(ch.plan.lpc_order, 32u);
          EXPECT_LE(ch.plan.long_shift, 24u);
          if (ch.plan.lpc_order > 0) {
            EXPECT_GE(ch.lpc_width, 1u);
            EXPECT_LE(ch.lpc_width, 24u);
          }
          plan.channels.push_back(ch.plan);
          blocks.push_back(ch.blocks);
          coded.push_back(frame_rows[c]);
          expected.push_back(ch.residuals);
        }
        std::vector<int32_t*> pointers;
        for (auto& row : coded) pointers.push_back(row.data());
        CascadeScratch scratch;
        if (predictor) {
          for (std::size_t c = 0; c < coded.size(); ++c) {
            predictor_encode(blocks[c], p.block, pointers[c], n);
          }
        } else {
          cascade_encode(plan, pointers.data(), n, scratch);
        }
        EXPECT_EQ(coded, expected) << "residuals";
        escapes += p.escapes;
        break;
      }
      default:
        ADD_FAILURE() << "kind " << int{payload[0]};
    }
  }
  return escapes;
}

// ---- Generated signals.

std::vector<int32_t> clicks(std::size_t n, int32_t peak, std::size_t every, std::size_t phase) {
  std::vector<int32_t> row(n, 0);
  for (std::size_t i = phase; i < n; i += every) row[i] = (i / every) % 2 ? -peak : peak - 1;
  return row;
}

struct Shape {
  std::string name;
  Rows (*make)(uint16_t bits, uint32_t channels, std::size_t n);
};

std::vector<Shape> shapes() {
  return {
      {"extremes",
       [](uint16_t bits, uint32_t channels, std::size_t n) {
         Rows rows;
         const int32_t p = peak_of(bits);
         for (uint32_t c = 0; c < channels; ++c)
           rows.push_back(testing::square_row(n, 1 + c % 2, -p, p - 1));
         return rows;
       }},
      {"white_noise",
       [](uint16_t bits, uint32_t channels, std::size_t n) {
         Rows rows;
         const int32_t p = peak_of(bits);
         for (uint32_t c = 0; c < channels; ++c)
           rows.push_back(testing::random_row(n, -p, p - 1, c + 1));
         return rows;
       }},
      {"silence", [](uint16_t, uint32_t channels,
                     std::size_t n) { return Rows(channels, std::vector<int32_t>(n, 0)); }},
      {"clicks",
       [](uint16_t bits, uint32_t channels, std::size_t n) {
         Rows rows;
         for (uint32_t c = 0; c < channels; ++c)
           rows.push_back(clicks(n, peak_of(bits), 331, 17 * c));
         return rows;
       }},
      {"square",
       [](uint16_t bits, uint32_t channels, std::size_t n) {
         Rows rows;
         const int32_t p = peak_of(bits);
         for (uint32_t c = 0; c < channels; ++c) {
           const auto quieter = static_cast<int32_t>(1 + c);
           rows.push_back(testing::square_row(n, 37 + 5 * c, -p / quieter, p / quieter - 1));
         }
         return rows;
       }},
      {"sines_with_noise",
       [](uint16_t bits, uint32_t channels, std::size_t n) {
         Rows rows;
         for (uint32_t c = 0; c < channels; ++c) {
           rows.push_back(testing::music_row(n, 8000, peak_of(bits), 20 + c));
         }
         return rows;
       }},
  };
}

struct Setting {
  uint16_t bits;
  bool extra;
  unsigned version, long_order;
};

constexpr Setting SETTINGS[] = {
    {8, true, 2, 256}, {16, true, 2, 256}, {24, true, 2, 256},
    {24, false, 2, 0}, {8, false, 1, 0},   {16, false, 1, 0},
};

// Every shape at every setting, 1, 2 and 6 channels, from no samples to a frame and a
// few samples (frames of 8359 samples at 8000 Hz): the file comes back byte for byte,
// its checksums match, whatever the number of threads, and each frame is what its kind
// says.
TEST(Stream2RoundTrip, GeneratedSignalsComeBackExactly) {
  for (const Setting& s : SETTINGS) {
    for (const Shape& shape : shapes()) {
      for (const uint32_t channels : {1u, 2u, 6u}) {
        for (const std::size_t n : {0u, 1u, 2u, 3u, 8359u + 3u, 2 * 8359u - 100u}) {
          if (channels == 6 && n > 8359 + 3) continue;
          SCOPED_TRACE(shape.name + ", " + std::to_string(channels) + " channels, " +
                       std::to_string(n) + " samples, " + std::to_string(s.bits) + " bits" +
                       (s.extra ? ", extra" : ""));
          const Rows rows = shape.make(s.bits, channels, n);
          const Bytes wav = wave_of(s.bits, rows, 8000);
          const Bytes stream = encoded(wav, s.extra);
          ASSERT_GE(stream.size(), 16u);
          EXPECT_EQ(stream[3], s.version);
          if (n < 4) {
            EXPECT_EQ(encoded(wav, s.extra, 3), stream);
          }
          const Restored back = decoded(stream, n < 4 ? 1 : 3);
          ASSERT_EQ(back.wav, wav);
          EXPECT_TRUE(back.checked);
          if (s.version == 2) check_frames(stream, wav, s.bits, rows, s.long_order);
        }
      }
    }
  }
}

// ---- Worst cases, measured on the streams.

TEST(Stream2WorstCases, NoiseClicksAndSilence) {
  struct Case {
    std::string name;
    uint16_t bits;
    bool extra;
    Rows rows;
    double most;  // bytes of stream per byte of PCM
    std::size_t most_bytes = SIZE_MAX;
  };
  const std::size_t ten_seconds = 441000;
  const Case cases[] = {
      {"noise_16bit_stereo_10s",
       16,
       true,
       {testing::random_row(ten_seconds, -32768, 32767, 1),
        testing::random_row(ten_seconds, -32768, 32767, 2)},
       1.002},
      {"noise_24bit_stereo_3s",
       24,
       false,
       {testing::random_row(132300, -8388608, 8388607, 3),
        testing::random_row(132300, -8388608, 8388607, 4)},
       1.002},
      {"clicks_16bit_stereo_5s",
       16,
       true,
       {clicks(220500, 32768, 1103, 0), clicks(220500, 32768, 997, 500)},
       1.0},
      {"clicks_24bit_mono_5s", 24, false, {clicks(220500, 8388608, 4410, 7)}, 1.0},
      {"silence_16bit_stereo_30s", 16, true, Rows(2, std::vector<int32_t>(1323000, 0)), 1.0, 2048},
      {"silence_24bit_stereo_30s", 24, false, Rows(2, std::vector<int32_t>(1323000, 0)), 1.0, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes wav = wave_of(c.bits, c.rows, 44100);
    const Bytes stream = encoded(wav, c.extra);
    const std::size_t pcm = wav.size() - 44;
    EXPECT_LE(static_cast<double>(stream.size()), c.most * static_cast<double>(pcm));
    EXPECT_LT(stream.size(), c.most_bytes);
    // No frame takes more than its PCM and the kind byte.
    const uint64_t length = frame_length(44100);
    const std::vector<FrameRecord> frames = testing::frames_of(stream);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const uint64_t n = std::min<uint64_t>(length, c.rows[0].size() - i * length);
      EXPECT_LE(frames[i].byte_count, 1 + n * c.rows.size() * c.bits / 8) << "frame " << i;
    }
    const Restored back = decoded(stream, 2);
    EXPECT_TRUE(back.wav == wav);
    EXPECT_TRUE(back.checked);
  }
}

// ---- Each frame kind, from a small file made to take it.

TEST(Stream2Frames, EachKindAndTheEscape) {
  const std::size_t n = 300;  // frames of 104 samples at 100 Hz: three of them
  const auto music = [](uint32_t seed, int32_t peak) {
    return testing::music_row(n, 100, peak, seed);
  };
  // Quiet for a while, then a full-scale swing: the code's parameter is small when the
  // large values come.
  std::vector<int32_t> jump = testing::random_row(n, -2, 2, 5);
  jump[60] = 32767;
  jump[61] = -32768;
  jump[62] = 32767;
  jump[200] = -32768;
  Rows six;
  for (uint32_t c = 0; c < 6; ++c)
    six.push_back(c == 3 ? std::vector<int32_t>(n, 77) : music(c, 32768));
  struct Case {
    std::string name;
    uint16_t bits;
    Rows rows;
    std::string kinds;
    bool escapes;
  };
  const Case cases[] = {
      {"constant_stereo_16bit",
       16,
       {std::vector<int32_t>(n, 1234), std::vector<int32_t>(n, -5)},
       "111",
       false},
      {"constant_extremes_24bit",
       24,
       {std::vector<int32_t>(n, -8388608), std::vector<int32_t>(n, 8388607)},
       "111",
       false},
      {"constant_8bit", 8, {std::vector<int32_t>(n, -128)}, "111", false},
      {"verbatim_noise", 16, {testing::random_row(n, -32768, 32767, 6)}, "000", false},
      {"verbatim_noise_24bit_stereo",
       24,
       {testing::random_row(n, -8388608, 8388607, 7), testing::random_row(n, -8388608, 8388607, 8)},
       "000",
       false},
      // The transform's difference of identical channels is a constant channel.
      {"identical_channels", 16, {music(1, 32768), music(1, 32768)}, "222", false},
      {"a_constant_channel_among_six", 16, six, "222", false},
      {"quiet_then_full_scale", 16, {jump}, "222", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes wav = wave_of(c.bits, c.rows, 100);
    const Bytes stream = encoded(wav, true);
    EXPECT_EQ(kinds_of(stream), c.kinds);
    const unsigned escapes = check_frames(stream, wav, c.bits, c.rows, 256);
    if (c.escapes) {
      EXPECT_GT(escapes, 0u);
    }
    const Restored back = decoded(stream);
    EXPECT_EQ(back.wav, wav);
    EXPECT_TRUE(back.checked);
  }
  // The constant channels, as the frames state them.
  const Bytes identical = encoded(wave_of(16, {music(1, 32768), music(1, 32768)}, 100), true);
  const Bytes first = payload_of(identical, testing::frames_of(identical)[0]);
  const ParsedCascade p = parse_cascade(first, 2, 104);
  EXPECT_EQ(p.channels[0].constant, 0);
  EXPECT_FALSE(p.channels[1].constant);
  const Bytes with_six = encoded(wave_of(16, six, 100), true);
  const ParsedCascade q =
      parse_cascade(payload_of(with_six, testing::frames_of(with_six)[1]), 6, 104);
  EXPECT_FALSE(q.transform);
  for (uint32_t c = 0; c < 6; ++c) {
    EXPECT_EQ(q.channels[c].constant, c == 3 ? std::optional<int32_t>(77) : std::nullopt) << c;
  }
}

// A constant frame states 4 bytes per channel, which is more than the PCM of a frame
// of one sample (or of up to three 8-bit ones): such a frame, the last of a file whose
// length is a frame and a sample, goes verbatim.
TEST(Stream2Frames, NoFrameLargerThanItsPcmAndAByte) {
  for (const uint16_t bits : {8, 16, 24}) {
    for (const uint32_t channels : {1u, 2u}) {
      for (const std::size_t n : {1u, 2u, 3u, 8359u + 1u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels, " +
                     std::to_string(n) + " samples");
        const Bytes stream =
            encoded(wave_of(bits, Rows(channels, std::vector<int32_t>(n, -1)), 8000), true);
        const std::vector<FrameRecord> frames = testing::frames_of(stream);
        ASSERT_FALSE(frames.empty());
        const std::size_t last = (n - 1) % 8359 + 1;
        EXPECT_LE(frames.back().byte_count, 1 + last * channels * bits / 8);
      }
    }
  }
}

// ---- Pinned streams: the bytes the encoder writes may not change.

struct Pinned {
  std::string name;
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;
  uint32_t frames;
  bool extra;
  std::size_t size;
  uint32_t crc;  // of the whole stream
  std::string kinds;
};

TEST(Stream2Pinned, StreamsDoNotChange) {
  const Pinned cases[] = {
      {"mono_8bit_extra", 1, 1000, 8, 2500, true, 2352, 0x63fc0e07, "222"},
      {"stereo_16bit_extra", 2, 1000, 16, 2500, true, 9739, 0xdc1c5a6e, "220"},
      {"stereo_24bit", 2, 1000, 24, 2500, false, 14822, 0x21fd5b84, "440"},
      {"stereo_24bit_in_blocks", 2, 44100, 24, 5000, false, 29137, 0x07f94e54, "4"},
      {"stereo_24bit_extra", 2, 1000, 24, 2500, true, 14748, 0x8b92c914, "220"},
      {"six_channels_16bit_extra", 6, 1000, 16, 1500, true, 17239, 0xab09b985, "22"},
      {"six_channels_24bit", 6, 1000, 24, 1500, false, 26185, 0xf2aa847d, "44"},
  };
  for (const Pinned& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes wav = testing::wave_file(c.channels, c.rate, c.bits,
                                         testing::vector_audio(c.frames, c.channels, c.bits));
    const Bytes stream = encoded(wav, c.extra);
    EXPECT_EQ(stream.size(), c.size);
    EXPECT_EQ(crc32(stream.data(), stream.size()), c.crc);
    EXPECT_EQ(kinds_of(stream), c.kinds);
    EXPECT_EQ(decoded(stream).wav, wav);
  }
}

// ---- Malformed streams: refused as not a stream the encoder writes, with the WAV header
// and the frames before the bad one written and nothing more.

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes with_le(Bytes b, std::size_t offset, uint32_t value, int bytes) {
  testing::set_le(b, offset, value, bytes);
  return b;
}

// The stream with frame k's payload replaced, its header stating the new one's CRC and
// size; the frames after it and the checksum block stay as they were.
Bytes with_payload(const Bytes& stream, std::size_t k, const Bytes& payload) {
  const FrameRecord f = testing::frames_of(stream).at(k);
  const auto header = encode_frame_header(
      {crc32(payload.data(), payload.size()), static_cast<uint32_t>(payload.size())});
  Bytes out(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(f.offset));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(f.end()), stream.end());
  return out;
}

// Decodes the stream with one thread and with three: it must fail with the format
// failure at `frame` (its record starting at `offset`), having written `written`.
void expect_refused(const Bytes& stream, uint64_t frame, uint64_t offset, const Bytes& written) {
  for (const unsigned threads : {1u, 3u}) {
    ConvertOptions options;
    options.threads = threads;
    MemorySource in(stream);
    Bytes out;
    MemorySink sink(out);
    try {
      decode(in, sink, options);
      ADD_FAILURE() << "decoded, " << threads << " threads";
    } catch (const ConversionError& e) {
      EXPECT_EQ(e.failure, Failure::format) << threads << " threads";
      EXPECT_EQ(e.frame, frame) << threads << " threads";
      EXPECT_EQ(e.offset, offset) << threads << " threads";
    }
    EXPECT_EQ(out, written) << threads << " threads";
  }
}

struct Mutation {
  std::string name;
  uint64_t frame;  // the frame refused, or NO_FRAME for the stream header
  Bytes (*apply)(const Bytes& stream, const Bytes& payload);  // payload: the frame's
};

// A stream of four frames of 104 samples, one of each kind and another cascade: each
// frame changed in a way the encoder never writes, its CRC made to match, so that the
// payload's own checks refuse it: the block is checked against the frames only after
// them. Without its block, a second-version stream is refused before anything is written,
// whatever its frames hold.
TEST(Stream2Refusals, FramesTheEncoderNeverWrites) {
  Rows rows(2);
  for (uint32_t c = 0; c < 2; ++c) {
    for (const auto& part : {testing::music_row(104, 100, 32768, c + 1),
                             std::vector<int32_t>(104, 7 - 14 * static_cast<int32_t>(c)),
                             testing::random_row(104, -32768, 32767, c + 3),
                             testing::music_row(60, 100, 32768, c + 5)}) {
      rows[c].insert(rows[c].end(), part.begin(), part.end());
    }
  }
  const Bytes wav = wave_of(16, rows, 100);
  const Bytes blocked = encoded(wav, true);
  ASSERT_EQ(kinds_of(blocked), "2102");
  ASSERT_FALSE(parse_cascade(payload_of(blocked, testing::frames_of(blocked)[0]), 2, 104)
                   .channels[0]
                   .constant);
  using B = const Bytes&;
  const std::vector<Mutation> mutations = {
      {"stream_bits_12", NO_FRAME, [](B s, B) { return with_le(s, 6, 12, 2); }},
      {"stream_bits_40", NO_FRAME, [](B s, B) { return with_le(s, 6, 40, 2); }},
      {"stream_bits_float_16", NO_FRAME, [](B s, B) { return with_le(s, 6, 0x110, 2); }},
      {"stream_bits_0", NO_FRAME, [](B s, B) { return with_le(s, 6, 0, 2); }},
      {"kind_4", 0, [](B s, B p) { return with_payload(s, 0, with_le(p, 0, 4, 1)); }},
      {"kind_255", 3, [](B s, B p) { return with_payload(s, 3, with_le(p, 0, 255, 1)); }},
      {"verbatim_a_byte_short", 2,
       [](B s, B p) { return with_payload(s, 2, Bytes(p.begin(), p.end() - 1)); }},
      {"verbatim_a_byte_long", 2, [](B s, B p) { return with_payload(s, 2, concat(p, {0})); }},
      {"constant_a_byte_short", 1,
       [](B s, B p) { return with_payload(s, 1, Bytes(p.begin(), p.end() - 1)); }},
      {"constant_a_byte_long", 1, [](B s, B p) { return with_payload(s, 1, concat(p, {0})); }},
      {"constant_frame_as_verbatim", 1,
       [](B s, B p) { return with_payload(s, 1, with_le(p, 0, 0, 1)); }},
      // 65 x 16 taps: one step past the longest stage.
      {"cascade_long_order_1040", 0,
       [](B s, B p) { return with_payload(s, 0, with_le(p, 1, 65, 1)); }},
      {"cascade_long_order_4080", 3,
       [](B s, B p) { return with_payload(s, 3, with_le(p, 1, 255, 1)); }},
      // The first channel's predictor order, bits 18 to 23.
      {"cascade_lpc_order_33", 0,
       [](B s, B p) { return with_payload(s, 0, with_le(p, 2, (p[2] & 3u) | 33u << 2, 1)); }},
      {"cascade_a_zero_byte_after_the_codes", 3,
       [](B s, B p) { return with_payload(s, 3, concat(p, {0})); }},
      {"cascade_codes_past_the_payload", 0,
       [](B s, B p) { return with_payload(s, 0, Bytes(p.begin(), p.end() - 1)); }},
  };
  const std::vector<FrameRecord> frames = testing::frames_of(blocked);
  for (const Mutation& m : mutations) {
    SCOPED_TRACE(m.name);
    const Bytes payload = m.frame == NO_FRAME ? Bytes{} : payload_of(blocked, frames[m.frame]);
    const uint64_t offset = m.frame == NO_FRAME ? 0 : frames[m.frame].offset;
    const Bytes written =
        m.frame == NO_FRAME
            ? Bytes{}
            : Bytes(wav.begin(), wav.begin() + static_cast<std::ptrdiff_t>(44 + m.frame * 104 * 4));
    expect_refused(m.apply(blocked, payload), m.frame, offset, written);
    const Bytes bare = m.apply(testing::without_block(blocked), payload);
    expect_refused(bare, NO_FRAME, m.frame == NO_FRAME ? 0 : bare.size(), {});
  }
  // Unchanged, it decodes; without its block, it is still refused.
  EXPECT_TRUE(decoded(blocked).checked);
  EXPECT_EQ(decoded(blocked).wav, wav);
  const Bytes bare = testing::without_block(blocked);
  expect_refused(bare, NO_FRAME, bare.size(), {});

#ifdef VIZEZU_BINARY
  // The program names the file as not compatible and leaves no output of it.
  testing::TempDir dir;
  for (const Mutation& m : mutations) {
    SCOPED_TRACE(m.name);
    const Bytes payload = m.frame == NO_FRAME ? Bytes{} : payload_of(blocked, frames[m.frame]);
    const Bytes bad = m.apply(blocked, payload);
    std::ofstream(dir.path() / "bad.zaf", std::ios::binary)
        .write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));
    const testing::Outcome run = testing::run_program(dir.path(), {"-d", "bad.zaf"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("error: not compatible file format bad.zaf"), std::string::npos)
        << run.out;
    const auto left = testing::tree(dir.path());
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(left.count("bad.zaf"), 1u);
  }
#endif
}

// The checksum block of the canonical file of a stream with header bytes `head`, which
// states `pcm` as the samples' bytes.
Bytes canonical_block(const std::vector<uint8_t>& head, const Bytes& pcm) {
  TrailerHead block;
  block.header_crc = crc32(head.data(), head.size());
  block.pcm_crc = crc32(pcm.data(), pcm.size());
  const auto block_head = encode_trailer_head(block);
  TrailerFoot foot;
  foot.block_size = TRAILER_HEAD_SIZE + TRAILER_FOOT_SIZE;
  foot.crc = crc32_extend(crc32(block_head.data(), block_head.size()),
                          encode_trailer_foot(foot).data(), 16);
  const auto block_foot = encode_trailer_foot(foot);
  return concat(Bytes(block_head.begin(), block_head.end()),
                Bytes(block_foot.begin(), block_foot.end()));
}

// A one-channel stream of 104 samples at 100 Hz whose one frame is `payload`, and its
// checksum block, which states `pcm` as the samples' bytes.
Bytes one_frame_stream(const Bytes& payload, const Bytes& pcm = {}, uint16_t bits = 16) {
  StreamHeader h;
  h.magic = STREAM_MAGIC_2;
  h.channels = 1;
  h.bits_per_sample = bits;
  h.sample_rate = 100;
  h.samples_per_channel = 104;
  const auto head = encode_stream_header(h);
  const auto frame = encode_frame_header(
      {crc32(payload.data(), payload.size()), static_cast<uint32_t>(payload.size())});
  return concat(
      concat(concat(Bytes(head.begin(), head.end()), Bytes(frame.begin(), frame.end())), payload),
      canonical_block(head, pcm));
}

// A cascade payload of one channel: the settings' fields (value, bits), then zero
// residuals for 104 samples unless the channel is constant. Zero residuals restore
// silence whatever the settings say.
using Fields = std::vector<std::pair<uint32_t, unsigned>>;

Bytes cascade_payload(const Fields& fields, bool codes = true) {
  BitStream out;
  bits_init_write(out);
  for (const auto& [value, bits] : fields) put_bits(out, value, bits);
  if (codes) residual_encode(out, std::vector<int32_t>(104, 0));
  return Bytes(out.data.get(), out.data.get() + bits_byte_count(out));
}

// A predictor of `order` coefficients of `width` bits (the most negative and the largest
// in turn) and its shift, as fields.
void put_predictor_fields(Fields& f, uint32_t order, uint32_t shift, uint32_t width) {
  f.push_back({order, 6});
  if (order == 0) return;
  f.push_back({shift, 5});
  f.push_back({width, 5});
  const unsigned w = std::clamp(width, 1u, 24u);
  for (uint32_t i = 0; i < std::min(order, 63u); ++i) {
    f.push_back({i % 2 ? (1u << (w - 1)) - 1 : 1u << (w - 1), w});
  }
}

// Kind 2, the long stage's field, no transform, a coded channel with a predictor, and the
// long stage's input shift.
Bytes settings(uint32_t long_field, uint32_t order, uint32_t shift, uint32_t width,
               uint32_t long_shift) {
  Fields f{{2, 8}, {long_field, 8}, {0, 1}, {0, 1}};
  put_predictor_fields(f, order, shift, width);
  f.push_back({long_shift, 5});
  return cascade_payload(f);
}

// Kind 4, no transform, the block code, and a coded channel with no zero low bits and,
// for its one block, a predictor.
Bytes predictor(uint32_t block_code, uint32_t order, uint32_t shift, uint32_t width) {
  Fields f{{4, 8}, {0, 1}, {block_code, 4}, {0, 5}, {0, 1}};
  put_predictor_fields(f, order, shift, width);
  return cascade_payload(f);
}

// Every field of a cascade frame at its limit is taken, and one past it refused; so are
// payloads whose codes end before or after them, and the other kinds' wrong sizes.
TEST(Stream2Refusals, FieldsAtAndPastTheirLimits) {
  const Bytes plain = settings(0, 0, 0, 0, 0);
  const Bytes predicted = predictor(4, 2, 1, 3);
  Bytes set_bit_after = plain;
  const Bytes noise = wave_of(16, {testing::random_row(104, -32768, 32767, 9)}, 100);
  const Bytes noise_pcm(noise.begin() + 44, noise.end());
  struct Case {
    std::string name;
    Bytes payload;
    std::optional<Bytes> restored;  // the WAV, when the frame is taken
  };
  const Bytes silence = wave_of(16, {std::vector<int32_t>(104, 0)}, 100);
  const Case cases[] = {
      {"plain", plain, silence},
      {"long_order_1024", settings(64, 0, 0, 0, 0), silence},
      {"long_order_1040", settings(65, 0, 0, 0, 0), std::nullopt},
      {"long_order_4080", settings(255, 0, 0, 0, 0), std::nullopt},
      {"lpc_order_32_width_24_shift_31", settings(16, 32, 31, 24, 24), silence},
      {"lpc_order_1_width_1_shift_0", settings(2, 1, 0, 1, 0), silence},
      {"lpc_order_33", settings(0, 33, 0, 16, 0), std::nullopt},
      {"lpc_order_63", settings(0, 63, 0, 16, 0), std::nullopt},
      {"width_0", settings(0, 4, 3, 0, 0), std::nullopt},
      {"width_25", settings(0, 4, 3, 25, 0), std::nullopt},
      {"width_31", settings(0, 4, 3, 31, 0), std::nullopt},
      {"long_shift_24", settings(2, 0, 0, 0, 24), silence},
      {"long_shift_25", settings(2, 0, 0, 0, 25), std::nullopt},
      {"long_shift_31", settings(2, 4, 3, 12, 31), std::nullopt},
      {"constant_channel",
       cascade_payload({{2, 8}, {16, 8}, {0, 1}, {1, 1}, {0xFFFFFB2Eu, 32}}, false),
       wave_of(16, {std::vector<int32_t>(104, -1234)}, 100)},
      {"kind_byte_only", {2}, std::nullopt},
      {"a_zero_byte_after_the_codes", concat(plain, {0}), std::nullopt},
      {"codes_past_the_payload", Bytes(plain.begin(), plain.end() - 1), std::nullopt},
      {"kind_5", with_le(plain, 0, 5, 1), std::nullopt},
      // Kind 4: the predictor alone, in blocks of 256 x 2^code values.
      {"predictor_plain", predictor(0, 0, 0, 0), silence},
      {"predictor_blocks_of_2^23_order_32_width_24_shift_31", predictor(15, 32, 31, 24), silence},
      {"predictor_order_1_width_1", predictor(4, 1, 0, 1), silence},
      {"predictor_order_33", predictor(4, 33, 0, 16), std::nullopt},
      {"predictor_width_0", predictor(4, 4, 3, 0), std::nullopt},
      {"predictor_width_25", predictor(4, 4, 3, 25), std::nullopt},
      {"predictor_shifted_constant_channel",
       cascade_payload({{4, 8}, {0, 1}, {4, 4}, {4, 5}, {1, 1}, {0xFFFFFB2Eu, 32}}, false),
       wave_of(16, {std::vector<int32_t>(104, -1234 * 16)}, 100)},
      {"predictor", predicted, silence},
      {"predictor_codes_past_the_payload", Bytes(predicted.begin(), predicted.end() - 1),
       std::nullopt},
      // Kind 3: each channel's zero low bits before its constant bit.
      {"shifted_constant_channel",
       cascade_payload({{3, 8}, {16, 8}, {0, 1}, {4, 5}, {1, 1}, {0xFFFFFB2Eu, 32}}, false),
       wave_of(16, {std::vector<int32_t>(104, -1234 * 16)}, 100)},
      {"shifted_31", cascade_payload({{3, 8}, {16, 8}, {0, 1}, {31, 5}, {1, 1}, {1, 32}}, false),
       wave_of(16, {std::vector<int32_t>(104, 0)}, 100)},
      {"constant",
       {1, 0x2E, 0xFB, 0xFF, 0xFF},
       wave_of(16, {std::vector<int32_t>(104, -1234)}, 100)},
      {"constant_a_byte_short", {1, 0x2E, 0xFB, 0xFF}, std::nullopt},
      {"constant_a_byte_long", {1, 0x2E, 0xFB, 0xFF, 0xFF, 0}, std::nullopt},
      {"verbatim", concat({0}, noise_pcm), noise},
      {"verbatim_a_byte_short", concat({0}, Bytes(noise_pcm.begin(), noise_pcm.end() - 1)),
       std::nullopt},
      {"verbatim_a_byte_long", concat(concat({0}, noise_pcm), {0}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = one_frame_stream(
        c.payload, c.restored ? Bytes(c.restored->begin() + 44, c.restored->end()) : Bytes{});
    if (c.restored) {
      const Restored back = decoded(stream);
      EXPECT_EQ(back.wav, *c.restored);
      EXPECT_EQ(decoded(stream, 3).wav, *c.restored);
    } else {
      expect_refused(stream, 0, 16, Bytes(silence.begin(), silence.begin() + 44));
    }
  }
  // A verbatim frame that the input holds only in part, though the bytes it lacks are
  // zeros, which its CRC would take: cut short.
  Bytes zero_tail = concat({0}, noise_pcm);
  std::fill(zero_tail.end() - 10, zero_tail.end(), uint8_t{0});
  const Bytes whole = one_frame_stream(zero_tail);
  for (const bool pipe : {false, true}) {
    const Bytes cut(whole.begin(), whole.end() - 48 - 10);
    MemorySource seekable(cut);
    testing::PipeSource piped(cut);
    Bytes out;
    MemorySink sink(out);
    try {
      decode(pipe ? static_cast<ByteSource&>(piped) : seekable, sink, ConvertOptions{});
      ADD_FAILURE() << "decoded";
    } catch (const ConversionError& e) {
      // Found missing from the end first when the source can seek.
      EXPECT_EQ(e.failure, pipe ? Failure::read : Failure::format);
      EXPECT_EQ(e.frame, pipe ? 0 : NO_FRAME);
    }
  }
  // A bit set after the codes, in their last byte.
  const uint64_t codes_end = [&] {
    BitStream out;
    bits_init_write(out);
    put_bits(out, 0, 8 + 8 + 1 + 1 + 6 + 5);
    residual_encode(out, std::vector<int32_t>(104, 0));
    return out.bit_pos;
  }();
  ASSERT_NE(codes_end % 8, 0u);
  set_bit_after.back() = static_cast<uint8_t>(set_bit_after.back() | 0x80);
  expect_refused(one_frame_stream(set_bit_after), 0, 16,
                 Bytes(silence.begin(), silence.begin() + 44));
}

// ---- 32-bit integer and float samples.

uint32_t float_bits(float f) {
  return std::bit_cast<uint32_t>(f);
}

// A canonical float WAV file (format 3 in a 16-byte format chunk) of sample bits.
Bytes float_wave_of(const Rows& rows, uint32_t rate) {
  Bytes data;
  for (const int32_t v : testing::interleave(rows)) {
    testing::put_le(data, static_cast<uint32_t>(v), 4);
  }
  const auto channels = static_cast<uint16_t>(rows.size());
  return testing::riff({testing::chunk("fmt ", testing::fmt_body(channels, rate, 32, 3)),
                        testing::chunk("data", data)});
}

// Rows of float bits from values.
std::vector<int32_t> float_row(const std::vector<double>& values) {
  std::vector<int32_t> row;
  for (const double v : values)
    row.push_back(static_cast<int32_t>(float_bits(static_cast<float>(v))));
  return row;
}

// The patterns a float coder gets wrong first: both zeros, infinities, NaNs with
// payloads, the smallest and largest denormals and normals, and tiny values beside loud
// ones (more than 2^24 apart, so that their integer parts are 0).
std::vector<int32_t> float_edges(std::size_t n, uint32_t seed) {
  const uint32_t edges[] = {
      0x00000000,        0x80000000,         0x7F800000,          0xFF800000,
      0x7FC00000,        0x7FC12345,         0xFFFFFFFF,          0x7F800001,
      0x00000001,        0x80000001,         0x007FFFFF,          0x00800000,
      0x80800000,        0x7F7FFFFF,         0xFF7FFFFF,          float_bits(1.0f),
      float_bits(-1.0f), float_bits(1e-30f), float_bits(-3e-38f), float_bits(0.5f)};
  std::mt19937 rng(seed);
  std::vector<int32_t> row(n);
  for (auto& v : row) v = static_cast<int32_t>(edges[rng() % std::size(edges)]);
  return row;
}

// Every bit pattern of a 32-bit sample comes back, as an integer and as a float: noise
// over the whole range, music near full scale (where the transform would wrap), 16-bit
// audio padded to 32 bits, random patterns (NaNs, infinities and denormals among them),
// the edge patterns, music as a mixer writes it, and floats of 16-bit samples (whose
// dropped bits are all zero), each over two frames and a few samples, one and two
// channels, at both settings, checked while encoding too.
TEST(Stream2Samples32, EveryBitPatternComesBack) {
  struct Case {
    std::string name;
    bool floating;
    std::vector<int32_t> (*make)(std::size_t n, uint32_t seed);
  };
  const Case cases[] = {
      {"noise", false,
       [](std::size_t n, uint32_t seed) { return testing::full_range_row(n, seed); }},
      {"loud_music", false,
       [](std::size_t n, uint32_t seed) { return testing::music_row(n, 8000, 0x7FFFFFFF, seed); }},
      {"16_bits_padded", false,
       [](std::size_t n, uint32_t seed) {
         std::vector<int32_t> row = testing::music_row(n, 8000, 32767, seed);
         for (auto& v : row) v = static_cast<int32_t>(static_cast<uint32_t>(v) << 16);
         return row;
       }},
      {"random_patterns", true,
       [](std::size_t n, uint32_t seed) { return testing::full_range_row(n, seed); }},
      {"edge_patterns", true, float_edges},
      {"mixed_music", true,
       [](std::size_t n, uint32_t seed) {
         std::vector<double> values;
         for (const int32_t v : testing::music_row(n, 8000, 32767, seed)) {
           values.push_back(v * 0.83 / 32768);
         }
         return float_row(values);
       }},
      {"floats_of_16_bit_samples", true,
       [](std::size_t n, uint32_t seed) {
         std::vector<double> values;
         for (const int32_t v : testing::music_row(n, 8000, 32767, seed)) {
           values.push_back(v / 32768.0);
         }
         return float_row(values);
       }},
  };
  for (const Case& c : cases) {
    for (const uint32_t channels : {1u, 2u}) {
      for (const bool extra : {false, true}) {
        SCOPED_TRACE(c.name + ", " + std::to_string(channels) + " channels" +
                     (extra ? ", extra" : ""));
        Rows rows;
        for (uint32_t k = 0; k < channels; ++k) rows.push_back(c.make(2 * 8359 + 5, 7 + k));
        const Bytes wav = c.floating ? float_wave_of(rows, 8000) : wave_of(32, rows, 8000);
        Bytes stream;
        ASSERT_NO_THROW(stream = encoded(wav, extra, 1, true));
        EXPECT_EQ(stream[3], 2);
        EXPECT_EQ(testing::get_le16(&stream[6]), c.floating ? 0x120 : 32);
        const Restored back = decoded(stream);
        EXPECT_TRUE(back.checked);
        EXPECT_TRUE(back.wav == wav) << "not restored bit for bit";
        if (!c.floating) check_frames(stream, wav, 32, rows, extra ? 256 : 0);
        if (c.name == "16_bits_padded") {
          // The last frame, 5 samples, goes verbatim.
          EXPECT_EQ(kinds_of(stream).substr(0, 2), extra ? "33" : "44");
          const Bytes first = payload_of(stream, testing::frames_of(stream)[0]);
          EXPECT_EQ(parse_cascade(first, channels, 8359).shifts[0], 16u);
        }
        if (c.name == "floats_of_16_bit_samples") {
          // 16 bits coded, nothing dropped: about what the 16-bit file takes.
          EXPECT_LT(stream.size(), wav.size() / 2);
        }
      }
    }
  }
}

// Float frames built field by field: one channel whose integer parts are all one value
// (a constant channel of the cascade), the frame's range and no dropped bits. The
// samples they stand for are worked out by hand; an integer part of 2^24 or more, and a
// range of 0 or 255, are refused.
TEST(Stream2Samples32, FloatFramesFieldByField) {
  struct Case {
    std::string name;
    uint32_t integer, range;
    std::optional<uint32_t> restored;  // the sample's bits
  };
  const Case cases[] = {
      {"half", 1u << 22, 127, float_bits(0.5f)},  // 2^22 of 2^24: one bit below the top
      {"minus_three", static_cast<uint32_t>(-3), 150, float_bits(-3.0f)},
      {"smallest_denormal", 1, 1, 0x00000001},
      {"largest_normal", 0xFFFFFF, 254, 0x7F7FFFFF},
      {"integer_2_to_24", 1u << 24, 150, std::nullopt},
      {"integer_minus_2_to_24", static_cast<uint32_t>(-(1 << 24)), 150, std::nullopt},
      {"range_0", 1u << 22, 0, std::nullopt},
      {"range_255", 1u << 22, 255, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes payload = cascade_payload(
        {{2, 8}, {0, 8}, {0, 1}, {1, 1}, {c.integer, 32}, {c.range, 8}, {0, 1}}, false);
    const Bytes wav = float_wave_of(
        {std::vector<int32_t>(104, static_cast<int32_t>(c.restored.value_or(0)))}, 100);
    const Bytes pcm(wav.begin() + 44, wav.end());
    const Bytes stream = one_frame_stream(payload, c.restored ? pcm : Bytes{}, FLOAT32_SAMPLES);
    if (c.restored) {
      const Restored back = decoded(stream);
      EXPECT_TRUE(back.checked);
      EXPECT_EQ(back.wav, wav);
    } else {
      expect_refused(stream, 0, 16, Bytes(wav.begin(), wav.begin() + 44));
    }
  }
}

// A stream of more audio than a canonical header can state whose block says its file was
// the canonical one: no such file exists, and the stream is refused before anything is
// written.
TEST(Stream2Refusals, CanonicalBlockOfTooMuchAudio) {
  StreamHeader h;
  h.magic = STREAM_MAGIC_2;
  h.channels = 1;
  h.bits_per_sample = 8;
  h.sample_rate = 8000;
  h.samples_per_channel = uint64_t{1} << 32;
  const std::vector<uint8_t> head = encode_stream_header(h);
  ASSERT_EQ(head.size(), 24u);
  const Bytes stream = concat(Bytes(head.begin(), head.end()), canonical_block(head, {}));
  MemorySource in(stream);
  Bytes out;
  MemorySink sink(out);
  try {
    decode(in, sink, ConvertOptions{});
    ADD_FAILURE() << "decoded";
  } catch (const ConversionError& e) {
    EXPECT_EQ(e.failure, Failure::format);
    EXPECT_EQ(e.cause, Reason::block_damaged);
  }
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace vizezu
