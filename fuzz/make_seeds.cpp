// Writes the fuzz targets' seed corpora: small generated WAV files of assorted shapes and
// layouts, canonical and chunked as writers lay them out, and a few that are refused
// (corpus/wav); their compressed streams, checksum block included, in the first version
// (corpus/decode) and in the second (corpus/decode2: 8 to 32-bit samples in verbatim,
// constant, cascade and predictor frames); and round-trip inputs, a shape byte, a
// layout byte and a coding byte followed by PCM bytes (corpus/roundtrip). The WAV and stream
// seeds start with the byte that tells their target how to read them.
//
//   vizezu_fuzz_seeds fuzz/corpus
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "vizezu/vizezu.hpp"

using namespace vizezu;
namespace fs = std::filesystem;

namespace {

struct Shape {
  std::string name;
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;
  uint32_t per_channel;
  // 0 tones, 1 noise, 2 silence with one loud sample, 3 full-scale square, 4 noise over
  // the whole sample range, 5 tones with channel 1 silent, 6 a third each of kind 4,
  // silence and tones
  int kind;
  uint32_t extra;  // bytes of a trailing incomplete sample frame
};

// Sample i of channel k, in the sample range of bits.
int32_t sample(const Shape& s, uint32_t i, uint32_t k, uint32_t& noise) {
  const int32_t peak = s.bits == 8    ? 127
                       : s.bits == 16 ? 32767
                       : s.bits == 24 ? 8388607
                                      : 2147483647;
  int kind = s.kind;
  if (kind == 6) kind = i < s.per_channel / 3 ? 4 : i < 2 * s.per_channel / 3 ? -1 : 0;
  switch (kind) {
    case -1:
      return 0;
    case 0:
      return static_cast<int32_t>(peak * 0.8 * std::sin(0.05 * (i + 1) * (k + 1) + k));
    case 1:
      noise = noise * 1664525u + 1013904223u;
      return static_cast<int32_t>(static_cast<int64_t>(noise >> 16) % (int64_t{peak} + 1));
    case 2:
      return i == 150 ? peak / 8 : 0;
    case 3:
      return (i / 3 + k) % 2 ? peak : -peak - 1;
    case 4:
      noise = noise * 1664525u + 1013904223u;
      return static_cast<int32_t>(static_cast<int64_t>(noise >> 8) % (2 * (int64_t{peak} + 1)) -
                                  (int64_t{peak} + 1));
    default:
      return k == 1 ? 0 : static_cast<int32_t>(peak * 0.8 * std::sin(0.05 * (i + 1) * (k + 1) + k));
  }
}

std::vector<uint8_t> pcm(const Shape& s) {
  std::vector<uint8_t> out;
  uint32_t noise = 12345;
  for (uint32_t i = 0; i < s.per_channel; ++i) {
    for (uint32_t k = 0; k < s.channels; ++k) {
      const int32_t v = sample(s, i, k, noise);
      if (s.bits == 8) {
        out.push_back(static_cast<uint8_t>(v + 128));
      } else if (s.bits == 0x120) {  // float: the value scaled to -1 .. 1
        testing::put_le(out, std::bit_cast<uint32_t>(static_cast<float>(v / 2147483648.0)), 4);
      } else {
        testing::put_le(out, static_cast<uint32_t>(v), s.bits / 8);
      }
    }
  }
  for (uint32_t i = 0; i < s.extra; ++i) out.push_back(static_cast<uint8_t>(0x11 * (i + 1)));
  return out;
}

void save(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The byte that tells a target how to read, then the file.
std::vector<uint8_t> led(uint8_t how, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out(1 + bytes.size(), how);
  std::copy(bytes.begin(), bytes.end(), out.begin() + 1);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vizezu_fuzz_seeds <corpus directory>\n");
    return 2;
  }
  const fs::path root = argv[1];
  for (const char* target : {"wav", "decode", "decode2", "roundtrip"})
    fs::remove_all(root / target);

  // WAV files and their streams. Layout bits (fuzz::chunked_wave): 0-1 the format chunk
  // (16, 18, 40 extensible, 17 bytes), 2 LIST before it, 3 fact and bext, 4-5 the sizes
  // (true, 0xFFFFFFFF, 0x7FFFF000, 0), 6 LIST after the data, 7 bytes after the RIFF.
  // The wav target's first byte: bit 0 a pipe, bit 1 verification while encoding. The
  // decode targets': bit 0 a pipe, bit 1 the block made to agree first, bit 2 both
  // sources, bit 3 the samples encoded again, bit 4 with extra (fuzz/decode_checks.h).
  struct Seed {
    Shape shape;
    uint8_t layout;
    uint8_t wav_how;
    uint8_t decode_how;
  };
  const std::vector<Seed> seeds{
      {{"mono8_100hz_tones", 1, 100, 8, 300, 0, 0}, 0x00, 0, 0},
      {{"stereo16_100hz_tones_list_fact_bext", 2, 100, 16, 120, 0, 0}, 0x4C, 1, 4},
      {{"three8_8000hz_noise_fmt18", 3, 8000, 8, 100, 1, 0}, 0x01, 2, 1},
      {{"mono16_44100hz_spike_extensible", 1, 44100, 16, 200, 2, 0}, 0x02, 0, 2},
      {{"eight16_3hz_square_fmt17_list", 8, 3, 16, 12, 3, 0}, 0x07, 1, 3},
      {{"stereo16_1hz_partial_pad_trailing", 2, 1, 16, 30, 0, 3}, 0x80, 0, 5},
      {{"mono8_empty", 1, 44100, 8, 0, 0, 0}, 0x00, 0, 0},
      {{"mono8_odd_pad_list_after", 1, 100, 8, 101, 0, 0}, 0x40, 1, 6},
      {{"stereo16_streamed_ffffffff", 2, 1000, 16, 90, 0, 0}, 0x12, 0, 7},
      {{"mono16_placeholder_7ffff000", 1, 8000, 16, 150, 1, 1}, 0x29, 2, 2},
      {{"stereo8_riff_zero_data_zero", 2, 100, 8, 80, 0, 0}, 0x30, 0, 1},
      {{"four16_everything", 4, 1000, 16, 40, 1, 1}, 0xCF, 3, 7},
      {{"mono8_empty_list_after", 1, 8000, 8, 0, 0, 0}, 0xC0, 0, 2},
  };
  for (const Seed& seed : seeds) {
    const Shape& s = seed.shape;
    const std::vector<uint8_t> samples = pcm(s);
    const std::vector<uint8_t> wav =
        fuzz::chunked_wave(seed.layout, s.channels, s.rate, s.bits, samples).file;
    save(root / "wav", s.name + ".wav", led(seed.wav_how, wav));
    save(root / "decode", s.name + ".zaf",
         led(seed.decode_how, encode_memory(wav, fuzz::quiet_options())));
  }

  // Files the reader refuses, each for one reason, read through a pipe first (the wav
  // target reads what a pipe takes again through a source that seeks).
  using namespace testing;
  const std::vector<uint8_t> body{1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<std::pair<std::string, std::vector<uint8_t>>> refused{
      {"float_extensible",
       riff({chunk("fmt ", extensible_body(1, 8000, 16, 16, 3)), chunk("data", body)})},
      {"valid_bits_20_in_16",
       riff({chunk("fmt ", extensible_body(1, 8000, 16, 20)), chunk("data", body)})},
      {"bits_40", riff({chunk("fmt ", fmt_body(1, 8000, 40)), chunk("data", body)})},
      {"float_64", riff({chunk("fmt ", fmt_body(1, 8000, 64, 3)), chunk("data", body)})},
      {"data_before_fmt", riff({chunk("data", body), chunk("fmt ", fmt_body(1, 8000, 16))})},
      {"empty_data_then_audio",
       concat(riff({chunk("fmt ", fmt_body(1, 8000, 16)), chunk("data", {})}), body)},
  };
  // A LIST chunk after the audio that states more bytes than the file holds: a source that
  // seeks checks it, a pipe keeps it as bytes after the audio.
  std::vector<uint8_t> past_end =
      riff({chunk("fmt ", fmt_body(1, 8000, 16)), chunk("data", body), chunk("LIST", body)});
  set_le(past_end, past_end.size() - body.size() - 4, 100, 4);
  refused.emplace_back("chunk_past_end", past_end);
  for (const auto& [name, file] : refused) {
    save(root / "wav", "refused_" + name + ".wav", led(1, file));
  }

  // Streams beside those of the files: the frames alone, as written before the block
  // existed, and a block that was damaged.
  const Shape plain{"stereo16_100hz_tones", 2, 100, 16, 100, 0, 0};
  std::vector<uint8_t> plain_wav = fuzz::chunked_wave(0x44, 2, 100, 16, pcm(plain)).file;
  const std::vector<uint8_t> plain_stream = encode_memory(plain_wav, fuzz::quiet_options());
  save(root / "decode", "frames_only.zaf", led(0, without_block(plain_stream)));
  std::vector<uint8_t> damaged = plain_stream;
  damaged[damaged.size() - 30] ^= 0x20;
  save(root / "decode", "block_damaged.zaf", led(1, damaged));

  // Streams of the second version, written with ConvertOptions::extra set or, for some
  // 24-bit files, without it (the faster setting). Small rates keep frames short: at
  // 100 Hz a frame holds 104 samples per channel, at 3 Hz 3. The 24-bit files are WAV
  // seeds too.
  struct Seed2 {
    Shape shape;
    uint8_t layout;
    bool extra;
    uint8_t decode_how;
  };
  const std::vector<Seed2> seeds2{
      {{"mono8_100hz_tones_x", 1, 100, 8, 200, 0, 0}, 0x00, true, 0},
      {{"stereo16_100hz_mixed_x", 2, 100, 16, 312, 6, 0}, 0x00, true, 4},
      {{"six24_100hz_tones_silent_channel", 6, 100, 24, 120, 5, 0}, 0x00, false, 2},
      {{"six16_100hz_tones_silent_channel_x", 6, 100, 16, 110, 5, 0}, 0x08, true, 0x0B},
      {{"stereo24_1000hz_noise", 2, 1000, 24, 150, 4, 0}, 0x00, false, 1},
      {{"mono24_100hz_silence", 1, 100, 24, 140, 2, 0}, 0x00, false, 0},
      {{"six8_100hz_spike_extensible_x", 6, 100, 8, 210, 2, 0}, 0x02, true, 6},
      {{"mono16_3hz_square_list_x", 1, 3, 16, 13, 3, 0}, 0x44, true, 3},
      {{"stereo24_8000hz_tones_fact_bext_x", 2, 8000, 24, 90, 0, 2}, 0x4C, true, 0x1D},
      {{"mono24_100hz_mixed_streamed", 1, 100, 24, 312, 6, 0}, 0x12, false, 0x0F},
      {{"mono24_empty", 1, 44100, 24, 0, 0, 0}, 0x00, false, 0},
      {{"stereo32_100hz_tones_extensible", 2, 100, 32, 220, 0, 0}, 0x02, false, 0},
      {{"mono32_100hz_mixed_x", 1, 100, 32, 312, 6, 0}, 0x00, true, 4},
      {{"stereo_float_100hz_tones", 2, 100, 0x120, 220, 0, 0}, 0x00, false, 0},
      // A frame of 2090 samples: its predictor's blocks of 2048 and 42.
      {{"mono24_2000hz_tones_blocks", 1, 2000, 24, 2100, 0, 0}, 0x00, false, 0},
      {{"three_float_1000hz_mixed_extensible_x", 3, 1000, 0x120, 150, 6, 1}, 0x0A, true, 6},
  };
  for (const Seed2& seed : seeds2) {
    const Shape& s = seed.shape;
    const std::vector<uint8_t> wav =
        fuzz::chunked_wave(seed.layout, s.channels, s.rate, s.bits, pcm(s)).file;
    ConvertOptions options = fuzz::quiet_options();
    options.extra = seed.extra;
    save(root / "decode2", s.name + ".zaf", led(seed.decode_how, encode_memory(wav, options)));
    if (s.bits > 16) save(root / "wav", s.name + ".wav", led(0, wav));
  }
  // The other containers: RF64 and Wave64 (64-bit sizes), AIFF and AIFF-C (big-endian
  // chunks and samples, an 80-bit rate, an offset in SSND), as WAV seeds and as streams.
  const auto le64 = [](uint64_t v) {
    std::vector<uint8_t> b;
    testing::put_le(b, static_cast<uint32_t>(v), 4);
    testing::put_le(b, static_cast<uint32_t>(v >> 32), 4);
    return b;
  };
  const auto be = [](uint32_t v, int bytes) {
    std::vector<uint8_t> b;
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
  };
  const auto rf64 = [&](const Shape& s, const std::vector<uint8_t>& samples) {
    std::vector<uint8_t> file{'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'};
    const uint32_t block = s.channels * ((s.bits & 0xFF) / 8u);
    file = concat(file,
                  chunk("ds64", concat(le64(72 + samples.size()), le64(samples.size()),
                                       le64(samples.size() / block), std::vector<uint8_t>(4, 0))));
    file = concat(file,
                  chunk("fmt ", fmt_body(s.channels, s.rate, s.bits & 0xFF, s.bits > 32 ? 3 : 1)),
                  std::vector<uint8_t>{'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF}, samples);
    return file;
  };
  const std::vector<uint8_t> guid_tail{0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                       0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  const auto w64 = [&](const Shape& s, const std::vector<uint8_t>& samples) {
    const auto w64_chunk = [&](const char* id, const std::vector<uint8_t>& body) {
      std::vector<uint8_t> c(id, id + 4);
      c = concat(c, guid_tail, le64(24 + body.size()), body);
      c.resize((c.size() + 7) / 8 * 8, 0);
      return c;
    };
    const std::vector<uint8_t> chunks =
        concat(w64_chunk("fmt ", fmt_body(s.channels, s.rate, s.bits & 0xFF, s.bits > 32 ? 3 : 1)),
               w64_chunk("data", samples));
    std::vector<uint8_t> file{'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                              0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0,    0};
    return concat(file, le64(40 + chunks.size()), std::vector<uint8_t>{'w', 'a', 'v', 'e'},
                  guid_tail, chunks);
  };
  // An AIFF (compression null) or AIFF-C file of the shape at 100 Hz, its samples turned
  // from WAV order to big-endian (8-bit signed) unless "sowt".
  const auto aiff = [&](const Shape& s, std::vector<uint8_t> samples, const char* compression) {
    const uint32_t bytes = (s.bits & 0xFF) / 8u;
    if (compression == nullptr || std::string(compression) != "sowt") {
      for (std::size_t i = 0; i + bytes <= samples.size(); i += bytes) {
        std::reverse(samples.begin() + static_cast<std::ptrdiff_t>(i),
                     samples.begin() + static_cast<std::ptrdiff_t>(i + bytes));
      }
    }
    if (bytes == 1) {
      for (uint8_t& b : samples) b ^= 0x80;
    }
    const auto be_chunk = [&](const char* id, const std::vector<uint8_t>& body) {
      std::vector<uint8_t> c =
          concat(std::vector<uint8_t>(id, id + 4), be(static_cast<uint32_t>(body.size()), 4), body);
      if (body.size() % 2 != 0) c.push_back(0);
      return c;
    };
    // 100 as an 80-bit extended number.
    const std::vector<uint8_t> rate_100{0x40, 0x05, 0xC8, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> comm = concat(
        be(s.channels, 2), be(static_cast<uint32_t>(samples.size() / (s.channels * bytes)), 4),
        be(s.bits & 0xFF, 2), rate_100);
    if (compression != nullptr) {
      comm =
          concat(comm, std::vector<uint8_t>(compression, compression + 4), std::vector<uint8_t>{0});
    }
    const std::vector<uint8_t> ssnd =
        concat(be(2, 4), be(0, 4), std::vector<uint8_t>(2, 0xEE), samples);
    const char* form = compression != nullptr ? "AIFC" : "AIFF";
    const std::vector<uint8_t> chunks =
        concat(std::vector<uint8_t>(form, form + 4), be_chunk("COMM", comm), be_chunk("SSND", ssnd),
               be_chunk("MARK", {0, 0}));
    return concat(std::vector<uint8_t>{'F', 'O', 'R', 'M'},
                  be(static_cast<uint32_t>(chunks.size()), 4), chunks);
  };
  const Shape tones16{"", 2, 100, 16, 150, 0, 0};
  const Shape tones24{"", 1, 100, 24, 150, 6, 0};
  const Shape tones8{"", 2, 100, 8, 120, 0, 0};
  const Shape floats{"", 2, 100, 0x120, 130, 6, 0};
  const Shape ints32{"", 1, 100, 32, 130, 0, 0};
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> containers{
      {"rf64_stereo16", rf64(tones16, pcm(tones16))},
      {"rf64_stereo_float", rf64(floats, pcm(floats))},
      {"w64_mono24", w64(tones24, pcm(tones24))},
      {"w64_mono32", w64(ints32, pcm(ints32))},
      {"aiff_stereo16", aiff(tones16, pcm(tones16), nullptr)},
      {"aiff_stereo8", aiff(tones8, pcm(tones8), nullptr)},
      {"aifc_sowt_mono24", aiff(tones24, pcm(tones24), "sowt")},
      {"aifc_fl32_stereo", aiff(floats, pcm(floats), "fl32")},
      {"aifc_in32_mono", aiff(ints32, pcm(ints32), "in32")},
  };
  ConvertOptions strong = fuzz::quiet_options();
  strong.extra = true;
  for (std::size_t i = 0; i < containers.size(); ++i) {
    const auto& [name, file] = containers[i];
    save(root / "wav", name + ".wav", led(static_cast<uint8_t>(i % 2), file));
    save(root / "decode2", name + ".zaf",
         led(static_cast<uint8_t>(i % 3), encode_memory(file, strong)));
  }

  // The frames alone, without the block.
  ConvertOptions extra = fuzz::quiet_options();
  extra.extra = true;
  const Shape mixed{"stereo8_100hz_mixed", 2, 100, 8, 312, 6, 0};
  const std::vector<uint8_t> mixed_wav = fuzz::chunked_wave(0, 2, 100, 8, pcm(mixed)).file;
  save(root / "decode2", "frames_only_x.zaf",
       led(0, without_block(encode_memory(mixed_wav, extra))));

  // Round trip: bit 0 of the shape byte picks 16 bits, bits 1-3 the channels less one,
  // bits 4-6 the rate, bit 7 a pipe; then the layout byte; then the coding byte: bit 0
  // extra, bit 1 24-bit samples (overriding the shape's size), bit 2 verification.
  const std::vector<std::tuple<uint8_t, uint8_t, uint8_t, Shape>> trips{
      {0x00, 0x00, 0x00, {"mono8_1hz", 1, 1, 8, 64, 0, 0}},
      {0x33, 0x4D, 0x00, {"stereo16_100hz_chunks", 2, 100, 16, 120, 0, 0}},
      {0xC7, 0x02, 0x00, {"four16_1000hz_noise_extensible_pipe", 4, 1000, 16, 50, 1, 1}},
      {0x6E, 0x81, 0x00, {"eight8_44100hz_square_fmt18_trailing", 8, 44100, 8, 30, 3, 0}},
      {0x71, 0x43, 0x00, {"mono16_huge_rate_spike_fmt17", 1, 0xFFFFFFFFu, 16, 100, 2, 0}},
      {0x20, 0x10, 0x00, {"mono8_3hz_streamed", 1, 3, 8, 41, 0, 0}},
      {0x53, 0x20, 0x00, {"stereo16_8000hz_placeholder", 2, 8000, 16, 60, 1, 0}},
      {0x4A, 0x3C, 0x00, {"six8_1000hz_riff_zero", 6, 1000, 8, 20, 0, 1}},
      {0xB1, 0xC8, 0x00, {"mono16_pipe_after_chunks", 1, 100, 16, 70, 0, 1}},
      {0x31, 0x00, 0x01, {"mono16_100hz_mixed_x", 1, 100, 16, 312, 6, 0}},
      {0x3A, 0x08, 0x05, {"six8_100hz_silent_channel_x_verify", 6, 100, 8, 110, 5, 0}},
      {0x32, 0x00, 0x02, {"stereo24_100hz_tones", 2, 100, 24, 120, 0, 0}},
      {0x52, 0x42, 0x07, {"stereo24_8000hz_noise_extensible_x_verify", 2, 8000, 24, 60, 4, 2}},
      {0xA0, 0x80, 0x06, {"mono24_3hz_square_pipe_verify", 1, 3, 24, 20, 3, 0}},
      {0x2B, 0x20, 0x03, {"six24_3hz_spike_placeholder_x", 6, 3, 24, 8, 2, 0}},
      {0x32, 0x00, 0x08, {"stereo32_100hz_tones", 2, 100, 32, 120, 0, 0}},
      {0x52, 0x42, 0x0D, {"stereo32_8000hz_noise_extensible_x_verify", 2, 8000, 32, 60, 4, 2}},
      {0x32, 0x00, 0x10, {"stereo_float_100hz_tones", 2, 100, 0x120, 120, 0, 0}},
      {0xB0, 0x01, 0x15, {"mono_float_noise_fmt18_pipe_x_verify", 1, 100, 0x120, 90, 4, 0}},
  };
  for (const auto& [shape, layout, coding, s] : trips) {
    std::vector<uint8_t> input{shape, layout, coding};
    const std::vector<uint8_t> samples = pcm(s);
    input.insert(input.end(), samples.begin(), samples.end());
    save(root / "roundtrip", s.name, input);
  }
  return 0;
}
