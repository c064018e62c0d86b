#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "app/errors.h"
#include "app/progress.h"
#include "fixtures.h"
#include "format/container.h"
#include "format/convert.h"
#include "format/crc32.h"
#include "format/failure.h"
#include "format/pcm.h"
#include "format/stream.h"
#include "format/wav.h"
#include "pipe_source.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {
namespace {

using namespace app;

using Bytes = std::vector<uint8_t>;
using Converter = Progress (*)(std::FILE*, std::FILE*, const ConvertOptions&);
using testing::set_le;
using testing::vector_audio;
using testing::wave_file;

constexpr int NO_ERROR = -1;

// What a conversion left behind.
struct Outcome {
  Bytes output;
  std::string console;
  int error = NO_ERROR;  // the ErrorCode thrown
};

Outcome run(Converter convert, const Bytes& input, bool progress = true, unsigned threads = 1,
            std::FILE* output = nullptr) {
  testing::File in = testing::file_holding(input);
  testing::File own_output = output ? testing::File() : testing::temporary_file();
  testing::File console = testing::temporary_file();

  ConvertOptions options;
  options.threads = threads;
  const bool encoding = convert == &encode_file;
  const ConsoleLines lines(console.get(), encoding ? MODE_ENCODE : MODE_DECODE,
                           encoding ? "in.wav" : "in.zaf", progress);
  lines.listen(options);
  Outcome outcome;
  try {
    lines.finished(convert(in.get(), output ? output : own_output.get(), options));
  } catch (const ConversionError& e) {
    outcome.error = error_code(e.failure);
  }
  const Bytes console_bytes = testing::contents(console.get());
  outcome.console.assign(console_bytes.begin(), console_bytes.end());
  if (own_output) outcome.output = testing::contents(own_output.get());
  return outcome;
}

// The same conversion with one thread and with three: the output, the console and the
// error must not depend on the number.
Outcome run_both(Converter convert, const Bytes& input, bool progress = true) {
  Outcome one = run(convert, input, progress, 1);
  Outcome three = run(convert, input, progress, 3);
  EXPECT_EQ(one.error, three.error);
  EXPECT_EQ(one.output, three.output);
  EXPECT_EQ(one.console, three.console);
  return one;
}

// 77 blanks and a NUL over the progress line, then back to the start of the line.
const std::string CLEAR = std::string(78, ' ') + '\r';

Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes with(Bytes b, std::size_t offset, uint32_t value, int bytes) {
  set_le(b, offset, value, bytes);
  return b;
}

Bytes prefix(const Bytes& b, std::size_t n) {
  return {b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)};
}

Bytes suffix(const Bytes& b, std::size_t from) {
  return {b.begin() + static_cast<std::ptrdiff_t>(from), b.end()};
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The frame headers of a stream, checking on the way that the frames are followed by
// nothing or by exactly one checksum block, and that every payload matches its checksum.
std::vector<FrameHeader> frames_of(const Bytes& stream) {
  const std::vector<testing::FrameRecord> records = testing::frames_of(stream);
  const std::size_t end = testing::frames_end(stream);
  if (stream.size() != end) {
    EXPECT_GE(stream.size(), end + 48) << "no checksum block";
    if (stream.size() < end + 48) return {};
    EXPECT_EQ(std::string(stream.begin() + static_cast<long>(end),
                          stream.begin() + static_cast<long>(end) + 4),
              "ZAFT");
    EXPECT_EQ(testing::get_le32(&stream[stream.size() - 16]), stream.size() - end)
        << "a block that does not fill the stream behind the frames";
  }
  std::vector<FrameHeader> frames;
  for (const testing::FrameRecord& f : records) {
    EXPECT_EQ(crc32(&stream[f.offset + 8], f.byte_count), f.crc) << "frame " << frames.size();
    frames.push_back({f.crc, f.byte_count});
  }
  return frames;
}

// Where each frame of a stream ends.
std::vector<std::size_t> frame_ends(const Bytes& stream) {
  std::vector<std::size_t> ends;
  std::size_t at = STREAM_HEADER_SIZE;
  for (const FrameHeader& h : frames_of(stream)) ends.push_back(at += 8 + h.byte_count);
  return ends;
}

// The processing line and the first n progress lines of a console.
std::string first_lines(const std::string& console, int n) {
  std::size_t end = 0;
  for (int i = 0; i <= n; ++i) end = console.find('\r', end) + 1;
  return console.substr(0, end);
}

// A WAV file of vector audio, with `tail` samples more than whole sample frames.
Bytes vector_wave(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t frames,
                  uint32_t tail = 0) {
  auto samples = vector_audio(frames + 1, channels, bits);
  samples.resize(std::size_t{frames} * channels + tail);
  return wave_file(channels, rate, bits, samples);
}

struct Vector {
  std::string name;
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;
  uint32_t frames, tail;
  std::string stream_header;
  std::vector<std::pair<uint32_t, uint32_t>> frame_headers;  // crc, byte_count
  std::string full_stream;                                   // hex, where given
  std::string encode_console, encode_ratio, decode_console, decode_ratio;
};

std::vector<Vector> vectors() {
  return {
      {"mono_8bit_one_frame",
       1,
       8000,
       8,
       40,
       0,
       "5a41460101000800401f000028000000",
       {{0x90f9b581, 46}},
       "5a41460101000800401f000028000000"
       "81b5f9902e000000"
       "b471a13e9a08b8a1881016a802af165ac861c095110b829464a7c4891d1d9284f8f88ca84760260a20a6"
       "24693438",
       "encode in.wav: wrote 70 bytes, 100 % complete, ratio: 1.75\r",
       "1.75",
       "decode in.zaf: wrote 84 bytes, 100 % complete, ratio: 0.74\r",
       "0.74"},
      {"stereo_16bit_three_frames",
       2,
       100,
       16,
       250,
       0,
       "5a4146010200100064000000fa000000",
       {{0x34cb31f3, 451}, {0xfd196b6a, 452}, {0x9b57bf02, 204}},
       "",
       "encode in.wav: wrote 475 bytes, 42 % complete, ratio: 1.14\r"
       "encode in.wav: wrote 935 bytes, 83 % complete, ratio: 1.12\r"
       "encode in.wav: wrote 1147 bytes, 100 % complete, ratio: 1.15\r",
       "1.15",
       "decode in.zaf: wrote 460 bytes, 42 % complete, ratio: 0.91\r"
       "decode in.zaf: wrote 876 bytes, 83 % complete, ratio: 0.91\r"
       "decode in.zaf: wrote 1044 bytes, 100 % complete, ratio: 0.88\r",
       "0.88"},
      // Two samples more than 250 sample frames: counted in the encoder's percentage,
      // but not coded.
      {"three_channels_8bit_with_a_tail",
       3,
       100,
       8,
       250,
       2,
       "5a4146010300080064000000fa000000",
       {{0x4b21d3e7, 335}, {0xe8985469, 337}, {0xce608959, 145}},
       "",
       "encode in.wav: wrote 359 bytes, 41 % complete, ratio: 1.15\r"
       "encode in.wav: wrote 704 bytes, 83 % complete, ratio: 1.13\r"
       "encode in.wav: wrote 857 bytes, 100 % complete, ratio: 1.14\r",
       "1.14",
       "decode in.zaf: wrote 356 bytes, 42 % complete, ratio: 0.91\r"
       "decode in.zaf: wrote 668 bytes, 83 % complete, ratio: 0.91\r"
       "decode in.zaf: wrote 794 bytes, 100 % complete, ratio: 0.89\r",
       "0.89"},
      // Eight frames of 104: the percentages pass 12.5, 37.5, 62.5 and 87.5.
      {"mono_8bit_eighths",
       1,
       100,
       8,
       832,
       0,
       "5a414601010008006400000040030000",
       {{0x617b5c86, 109},
        {0x61ed51cd, 110},
        {0x7c352f46, 110},
        {0xed997eae, 111},
        {0x6fe0b77d, 110},
        {0xd25bfc0c, 109},
        {0x2c875159, 110},
        {0xd71b9eee, 110}},
       "",
       "encode in.wav: wrote 133 bytes, 12 % complete, ratio: 1.28\r"
       "encode in.wav: wrote 251 bytes, 25 % complete, ratio: 1.21\r"
       "encode in.wav: wrote 369 bytes, 38 % complete, ratio: 1.18\r"
       "encode in.wav: wrote 488 bytes, 50 % complete, ratio: 1.17\r"
       "encode in.wav: wrote 606 bytes, 62 % complete, ratio: 1.17\r"
       "encode in.wav: wrote 723 bytes, 75 % complete, ratio: 1.16\r"
       "encode in.wav: wrote 841 bytes, 88 % complete, ratio: 1.16\r"
       "encode in.wav: wrote 959 bytes, 100 % complete, ratio: 1.15\r",
       "1.15",
       "decode in.zaf: wrote 148 bytes, 12 % complete, ratio: 0.89\r"
       "decode in.zaf: wrote 252 bytes, 25 % complete, ratio: 0.89\r"
       "decode in.zaf: wrote 356 bytes, 38 % complete, ratio: 0.88\r"
       "decode in.zaf: wrote 460 bytes, 50 % complete, ratio: 0.88\r"
       "decode in.zaf: wrote 564 bytes, 62 % complete, ratio: 0.88\r"
       "decode in.zaf: wrote 668 bytes, 75 % complete, ratio: 0.88\r"
       "decode in.zaf: wrote 772 bytes, 88 % complete, ratio: 0.88\r"
       "decode in.zaf: wrote 876 bytes, 100 % complete, ratio: 0.88\r",
       "0.88"},
  };
}

std::string result_line(const std::string& verb, const std::string& progress_lines,
                        const std::string& ratio_text) {
  // The result line repeats the byte count of the last progress line.
  const std::size_t wrote = progress_lines.rfind("wrote ");
  const std::size_t bytes_end = progress_lines.find(" bytes", wrote);
  return CLEAR + verb + ": wrote " + progress_lines.substr(wrote + 6, bytes_end - wrote - 6) +
         " bytes, done, ratio: " + ratio_text + "\n";
}

TEST(ConverterVectors, PinnedStreamsAndConsoles) {
  for (const Vector& v : vectors()) {
    SCOPED_TRACE(v.name);
    const Bytes wav = vector_wave(v.channels, v.rate, v.bits, v.frames, v.tail);

    const Outcome encoded = run_both(&encode_file, wav);
    ASSERT_EQ(encoded.error, NO_ERROR);
    EXPECT_EQ(prefix(encoded.output, 16), from_hex(v.stream_header));
    std::vector<std::pair<uint32_t, uint32_t>> headers;
    for (const FrameHeader& h : frames_of(encoded.output))
      headers.emplace_back(h.crc, h.byte_count);
    EXPECT_EQ(headers, v.frame_headers);
    if (!v.full_stream.empty()) {
      EXPECT_EQ(testing::without_block(encoded.output), from_hex(v.full_stream));
    }
    // The frames are followed by the checksum block: 48 bytes for a canonical file.
    EXPECT_EQ(encoded.output.size() - testing::frames_end(encoded.output),
              v.tail == 0 ? 48u : 48u + 44 + v.tail);
    EXPECT_EQ(encoded.console, "encode in.wav: processing..\r" + v.encode_console +
                                   result_line("encode in.wav", v.encode_console, v.encode_ratio));
    EXPECT_EQ(run_both(&encode_file, wav, false).console,
              "encode in.wav: processing..\r" + CLEAR +
                  "encode in.wav: done, ratio: " + v.encode_ratio + "\n");

    // The file comes back byte for byte; the frames alone, as a reader that stops after
    // them sees the stream, give the canonical file of the same samples.
    const Outcome decoded = run_both(&decode_file, encoded.output);
    ASSERT_EQ(decoded.error, NO_ERROR);
    EXPECT_EQ(decoded.output, wav);
    EXPECT_EQ(run(&decode_file, testing::without_block(encoded.output)).output,
              vector_wave(v.channels, v.rate, v.bits, v.frames));
    EXPECT_EQ(decoded.console, "decode in.zaf: processing..\r" + v.decode_console +
                                   result_line("decode in.zaf", v.decode_console, v.decode_ratio));
    EXPECT_EQ(run_both(&decode_file, encoded.output, false).console,
              "decode in.zaf: processing..\r" + CLEAR +
                  "decode in.zaf: done, ratio: " + v.decode_ratio + "\n");
  }
}

struct Signal {
  std::string name;
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;
  std::vector<std::vector<int32_t>> rows;
  Bytes tail;  // data bytes after the whole sample frames
};

std::vector<Signal> signals() {
  using testing::music_row;
  using testing::random_row;
  using testing::square_row;
  using Rows = std::vector<std::vector<int32_t>>;
  return {
      {"silence_stereo_16bit", 2, 44100, 16, Rows(2, std::vector<int32_t>(2 * 46080 + 7, 0)), {}},
      {"noise_mono_8bit", 1, 8000, 8, {random_row(20000, -128, 127, 1)}, {}},
      {"noise_6ch_16bit",
       6,
       48000,
       16,
       {random_row(50455, -32768, 32767, 2), random_row(50455, -32768, 32767, 3),
        random_row(50455, -32768, 32767, 4), random_row(50455, -32768, 32767, 5),
        random_row(50455, -32768, 32767, 6), random_row(50455, -32768, 32767, 7)},
       {}},
      {"square_3ch_16bit_two_samples_over",
       3,
       8000,
       16,
       {square_row(2 * 8359 + 1, 40, -32768, 32767), square_row(2 * 8359 + 1, 7, -32768, 32767),
        square_row(2 * 8359 + 1, 1, -32768, 32767)},
       {0x00, 0x80, 0xFF, 0x7F}},
      {"square_stereo_8bit_one_byte_over",
       2,
       48000,
       8,
       {square_row(60000, 50, -128, 127), square_row(60000, 3, -128, 127)},
       {0x42}},
      {"music_stereo_16bit_half_a_sample_over",
       2,
       44100,
       16,
       {music_row(50000, 44100, 32768, 8), music_row(50000, 44100, 32768, 9)},
       {0x7F}},
      {"music_6ch_8bit_five_samples_over",
       6,
       8000,
       8,
       {music_row(9000, 8000, 128, 10), music_row(9000, 8000, 128, 11),
        music_row(9000, 8000, 128, 12), music_row(9000, 8000, 128, 13),
        music_row(9000, 8000, 128, 14), music_row(9000, 8000, 128, 15)},
       {1, 2, 3, 4, 5}},
      {"one_sample_past_a_frame", 1, 44100, 16, {music_row(46081, 44100, 32768, 16)}, {}},
      {"exactly_one_frame", 1, 44100, 16, {music_row(46080, 44100, 32768, 17)}, {}},
      {"empty", 1, 44100, 16, Rows(1), {}},
      {"less_than_one_sample_frame", 6, 44100, 8, Rows(6), {1, 2, 3, 4, 5}},
  };
}

TEST(ConverterRoundTrip, DecodedFileEqualsTheOriginal) {
  for (const Signal& s : signals()) {
    SCOPED_TRACE(s.name);
    const Bytes canonical = wave_file(s.channels, s.rate, s.bits, testing::interleave(s.rows));
    Bytes wav = concat(canonical, s.tail);
    const auto stated = static_cast<uint32_t>(wav.size() - 44);
    set_le(wav, 4, stated + 36, 4);
    set_le(wav, 40, stated, 4);

    const Outcome encoded = run_both(&encode_file, wav);
    ASSERT_EQ(encoded.error, NO_ERROR);
    const uint64_t length = frame_length(s.rate);
    const uint64_t samples = s.rows[0].size();
    EXPECT_EQ(frames_of(encoded.output).size(), (samples + length - 1) / length);

    const Outcome decoded = run_both(&decode_file, encoded.output);
    ASSERT_EQ(decoded.error, NO_ERROR);
    EXPECT_EQ(decoded.output, wav);
    EXPECT_EQ(run(&decode_file, testing::without_block(encoded.output)).output, canonical);
  }
}

// WAV files as real tools write them: each comes back byte for byte, passes the stream's
// checks, and its frames alone (what a reader that stops after them sees) hold its
// samples, under the canonical header.
TEST(ConverterRoundTrip, RealWorldShapesComeBackByteForByte) {
  using testing::chunk;
  using testing::fmt_body;
  using testing::riff;
  const std::vector<int32_t> stereo = testing::interleave(
      {testing::music_row(5000, 8000, 30000, 1), testing::music_row(5000, 8000, 30000, 2)});
  const Bytes audio = suffix(wave_file(2, 8000, 16, stereo), 44);
  std::vector<std::vector<int32_t>> six_rows;
  for (uint32_t k = 0; k < 6; ++k) six_rows.push_back(testing::music_row(9000, 8000, 128, 3 + k));
  const Bytes six = suffix(wave_file(6, 8000, 8, testing::interleave(six_rows)), 44);
  const Bytes fmt = chunk("fmt ", fmt_body(2, 8000, 16));
  const Bytes info = chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 5, 0, 0, 0, 't',
                                         'i', 't', 'l', 'e', 0});
  auto data_of = [](const Bytes& bytes, uint32_t stated) {
    return concat(with(Bytes{'d', 'a', 't', 'a', 0, 0, 0, 0}, 4, stated, 4), bytes);
  };
  struct Case {
    std::string name;
    Bytes wav;
    uint16_t channels, bits;
    Bytes coded;  // the whole sample frames, in the frames
  };
  const Case cases[] = {
      {"list_before_the_data", riff({fmt, info, chunk("data", audio)}), 2, 16, audio},
      {"list_after_the_data", riff({fmt, chunk("data", audio), info}), 2, 16, audio},
      {"fmt_of_18_bytes", riff({chunk("fmt ", fmt_body(2, 8000, 16, 1, 2)), chunk("data", audio)}),
       2, 16, audio},
      {"extensible_6_channels",
       riff({chunk("fmt ", testing::extensible_body(6, 8000, 8, 8)), chunk("data", six)}), 6, 8,
       six},
      {"bext_and_fact",
       riff({chunk("bext", Bytes(603, 'b')), fmt, chunk("fact", Bytes{0x88, 0x13, 0, 0}),
             chunk("data", audio)}),
       2, 16, audio},
      {"odd_data_size",
       riff({chunk("fmt ", fmt_body(1, 8000, 16)), chunk("data", prefix(audio, 4001))}), 1, 16,
       prefix(audio, 4000)},
      {"incomplete_sample_frame", riff({fmt, chunk("data", prefix(audio, 4003))}), 2, 16,
       prefix(audio, 4000)},
      {"streamed_0xffffffff", concat(riff({fmt}, 0xFFFFFFFFu), data_of(audio, 0xFFFFFFFFu)), 2, 16,
       audio},
      {"placeholder_0x7ffff000", concat(riff({fmt}, 0x7FFFF024u), data_of(audio, 0x7FFFF000u)), 2,
       16, audio},
      {"cut_short", prefix(riff({fmt, chunk("data", audio)}), 44 + 4 * 2345 + 3), 2, 16,
       prefix(audio, 4 * 2345)},
      {"bytes_after_the_riff", concat(riff({fmt, chunk("data", audio)}), Bytes{1, 2, 3}), 2, 16,
       audio},
      {"less_than_a_sample_frame_of_65535_channels",
       riff({chunk("fmt ", fmt_body(0xFFFF, 8000, 8)), chunk("data", Bytes(10240, 0x80))}),
       0xFFFF,
       8,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome encoded = run_both(&encode_file, c.wav);
    ASSERT_EQ(encoded.error, NO_ERROR);
    const Outcome decoded = run_both(&decode_file, encoded.output);
    ASSERT_EQ(decoded.error, NO_ERROR);
    EXPECT_EQ(decoded.output, c.wav);
    Bytes again;
    MemorySource again_in(encoded.output);
    MemorySink again_out(again);
    EXPECT_TRUE(decode(again_in, again_out, ConvertOptions{}).checked);

    const Bytes canonical = concat(
        testing::wave_header(c.channels, 8000, c.bits, static_cast<uint32_t>(c.coded.size())),
        c.coded);
    const Outcome designed = run(&decode_file, testing::without_block(encoded.output));
    ASSERT_EQ(designed.error, NO_ERROR);
    EXPECT_EQ(designed.output, canonical);

    // Read as a pipe, without seeking: the same stream, and back to the same file.
    testing::PipeSource pipe(c.wav);
    Bytes piped;
    MemorySink sink(piped);
    if (c.name.starts_with("streamed")) {
      EXPECT_THROW(encode(pipe, sink, ConvertOptions{}), ConversionError);
      continue;
    }
    if (c.name == "placeholder_0x7ffff000" || c.name == "cut_short") continue;  // ends early
    encode(pipe, sink, ConvertOptions{});
    EXPECT_EQ(piped, encoded.output);
    testing::PipeSource stream_pipe(encoded.output);
    Bytes restored;
    MemorySink restored_sink(restored);
    EXPECT_TRUE(decode(stream_pipe, restored_sink, ConvertOptions{}).checked);
    EXPECT_EQ(restored, c.wav);
  }
}

struct Refusal {
  std::string name;
  Converter convert;
  Bytes input;
  int error;
  Bytes output;
  std::string console;
};

std::vector<Refusal> refusals() {
  // Eight frames of 104 samples, one channel, 8 bits.
  const Bytes wav = vector_wave(1, 100, 8, 832);
  const Outcome encoded = run(&encode_file, wav);
  // The frame-level checks on the stream as its frames alone make it, as a writer without
  // the checksum block left it; the block's own checks come last.
  const Bytes& blocked = encoded.output;
  const Bytes stream = testing::without_block(blocked);
  const std::string decode_console = run(&decode_file, stream).console;
  const std::vector<std::size_t> end = frame_ends(stream);
  const Bytes wave_header = prefix(wav, 44);
  const std::string encoding = "encode in.wav: processing..\r";
  const std::string decoding = "decode in.zaf: processing..\r";

  std::vector<Refusal> r;
  auto add = [&r](std::string name, Converter convert, Bytes input, int error, Bytes output,
                  std::string console) {
    r.push_back(
        {std::move(name), convert, std::move(input), error, std::move(output), std::move(console)});
  };

  // Encoder: nothing is written or printed before the header has passed.
  add("wav_shorter_than_its_header", &encode_file, prefix(wav, 43), ERR_READ, {}, "");
  add("wav_empty", &encode_file, {}, ERR_READ, {}, "");
  for (const auto& defect : testing::header_defects()) {
    Bytes bad = wav;
    defect.apply(bad);
    add("wav_" + defect.name, &encode_file, bad, ERR_FORMAT, {}, "");
  }
  add("wav_sample_rate_0", &encode_file, with(wav, 24, 0, 4), ERR_READ,
      with(prefix(stream, 16), 8, 0, 4), encoding);
  // A header that states no audio, followed by audio: refused, not coded as silence.
  add("wav_data_size_0", &encode_file, with(wav, 40, 0, 4), ERR_FORMAT, {}, "");

  // Decoder: nothing is written or printed before the stream header has passed.
  add("stream_header_cut", &decode_file, prefix(stream, 15), ERR_READ, {}, "");
  add("stream_magic_fourth_byte", &decode_file, with(stream, 3, 3, 1), ERR_FORMAT, {}, "");
  add("stream_version_1_bits_24", &decode_file, with(stream, 6, 24, 2), ERR_FORMAT, {}, "");
  add("stream_samples_0x80000001", &decode_file, with(stream, 12, 0x80000001u, 4), ERR_FORMAT, {},
      "");
  add("stream_bits_12", &decode_file, with(stream, 6, 12, 2), ERR_FORMAT, {}, "");
  add("stream_channels_0", &decode_file, with(stream, 4, 0, 2), ERR_FORMAT, {}, "");
  add("stream_sample_rate_0", &decode_file, with(stream, 8, 0, 4), ERR_FORMAT, {}, "");
  // 0x40000000 samples of two 16-bit channels: 2^32 bytes, 0 in 32-bit arithmetic.
  add("stream_pcm_bytes_above_2_gib", &decode_file,
      with(with(with(stream, 4, 2, 2), 6, 16, 2), 12, 0x40000000u, 4), ERR_FORMAT, {}, "");
  // 0x80000000 samples of one 8-bit channel pass: the eight frames there are decoded, and
  // the ninth is missing.
  add("stream_samples_0x80000000", &decode_file, with(stream, 12, 0x80000000u, 4), ERR_READ,
      with(with(wav, 4, 0x80000024u, 4), 40, 0x80000000u, 4),
      decoding +
          "decode in.zaf: wrote 148 bytes, 0 % complete, ratio: 0.89\r"
          "decode in.zaf: wrote 252 bytes, 0 % complete, ratio: 0.89\r"
          "decode in.zaf: wrote 356 bytes, 0 % complete, ratio: 0.88\r"
          "decode in.zaf: wrote 460 bytes, 0 % complete, ratio: 0.88\r"
          "decode in.zaf: wrote 564 bytes, 0 % complete, ratio: 0.88\r"
          "decode in.zaf: wrote 668 bytes, 0 % complete, ratio: 0.88\r"
          "decode in.zaf: wrote 772 bytes, 0 % complete, ratio: 0.88\r"
          "decode in.zaf: wrote 876 bytes, 0 % complete, ratio: 0.88\r");
  add("stream_without_samples", &decode_file, with(with(prefix(stream, 16), 8, 0, 4), 12, 0, 4),
      NO_ERROR, wave_file(1, 0, 8, {}),
      decoding + CLEAR + "decode in.zaf: wrote 44 bytes, done, ratio: 0.00\n");
  // From here on the WAV header and the frames before the bad one are written.
  add("stream_cut_inside_a_frame_header", &decode_file, prefix(stream, end[0] + 4), ERR_READ,
      prefix(wav, 44 + 104), first_lines(decode_console, 1));
  add("stream_cut_after_a_frame_header", &decode_file, prefix(stream, end[0] + 8), ERR_READ,
      prefix(wav, 44 + 104), first_lines(decode_console, 1));
  add("stream_cut_inside_a_payload", &decode_file, prefix(stream, end[0] + 8 + 50), ERR_READ,
      prefix(wav, 44 + 104), first_lines(decode_console, 1));
  // The last payload one zero byte longer, its checksum and size to match: the codes end
  // a byte before the payload does, which no encoder writes. Without that byte in the
  // file, the payload is cut short: missing bytes never read as zeros.
  Bytes last_payload(stream.begin() + static_cast<std::ptrdiff_t>(end[6] + 8), stream.end());
  last_payload.push_back(0);
  const Bytes longer_last =
      with(with(stream, end[6], crc32(last_payload.data(), last_payload.size()), 4), end[6] + 4,
           static_cast<uint32_t>(last_payload.size()), 4);
  add("payload_a_zero_byte_longer_than_its_codes", &decode_file, concat(longer_last, Bytes{0}),
      ERR_FORMAT, prefix(wav, 44 + 7 * 104), first_lines(decode_console, 7));
  add("payload_a_zero_byte_longer_than_the_file", &decode_file, longer_last, ERR_READ,
      prefix(wav, 44 + 7 * 104), first_lines(decode_console, 7));
  add("frame_byte_count_0", &decode_file, with(stream, 16 + 4, 0, 4), ERR_READ, wave_header,
      decoding);
  add("frame_byte_count_0x80000001", &decode_file, with(stream, end[0] + 4, 0x80000001u, 4),
      ERR_FORMAT, prefix(wav, 44 + 104), first_lines(decode_console, 1));
  Bytes changed = stream;
  changed[end[1] + 8 + 10] ^= 0x10;
  add("frame_payload_byte_changed", &decode_file, changed, ERR_FORMAT, prefix(wav, 44 + 208),
      first_lines(decode_console, 2));
  add("frame_crc_changed", &decode_file, with(stream, 16, ~frames_of(stream)[0].crc, 4), ERR_FORMAT,
      wave_header, decoding);
  // Every code takes at least one bit: a payload with fewer bits than the frame has
  // samples, though its checksum is right, was not written by the encoder.
  const Bytes zero_byte{0};
  const auto short_frame = encode_frame_header({crc32(zero_byte.data(), 1), 1});
  add("frame_payload_too_short_for_its_samples", &decode_file,
      concat(concat(with(prefix(stream, 16), 12, 104, 4),
                    Bytes(short_frame.begin(), short_frame.end())),
             zero_byte),
      ERR_FORMAT, prefix(wave_file(1, 100, 8, std::vector<int32_t>(104, 0)), 44), decoding);
  // A payload whose end is missing from the file is cut short, even where the missing
  // bytes were zeros, as the codes of silence are: the rest of the file would decode to
  // the same samples under a header of other bytes.
  const Bytes quiet_wav = wave_file(1, 100, 8, std::vector<int32_t>(104, 0));
  const Bytes quiet = testing::without_block(run_both(&encode_file, quiet_wav).output);
  EXPECT_EQ(quiet.size(), 16 + 8 + frames_of(quiet)[0].byte_count);
  EXPECT_GT(frames_of(quiet)[0].byte_count, 13u);
  add("silent_payload_cut_after_5_bytes", &decode_file, prefix(quiet, 16 + 8 + 5), ERR_READ,
      prefix(quiet_wav, 44), decoding);
  // A few bytes claiming a frame of 2^24 samples, with a checksum that matches their
  // zeros: refused as cut short before rows of 64 MiB are allocated.
  const Bytes one_byte{0x55};
  const StreamHeader huge{STREAM_MAGIC, 1, 16, 0x40000000u, 0x1000000u};
  const auto huge_wav_header = encode_wave_header(make_wave_header(1, 0x40000000u, 16, 0x1000000u));
  const auto huge_header = encode_stream_header(huge);
  const auto huge_frame = encode_frame_header(
      {crc32_extend_zeros(crc32(one_byte.data(), 1), 0x7FFFFFFFu), 0x80000000u});
  add("few_bytes_claiming_a_huge_frame", &decode_file,
      concat(concat(Bytes(huge_header.begin(), huge_header.end()),
                    Bytes(huge_frame.begin(), huge_frame.end())),
             one_byte),
      ERR_READ, Bytes(huge_wav_header.begin(), huge_wav_header.end()), decoding);
  // A stream ends with its last frame: another stream appended is refused after the
  // frames (a stated sample count too small looks the same).
  add("bytes_after_the_last_frame", &decode_file, concat(stream, {'Z', 'A', 'F', 1, 0, 0, 0}),
      ERR_FORMAT, wav, first_lines(decode_console, 8));

  // The checksum block. Its own damage and a stream header that does not match it are
  // found before anything is written.
  const std::size_t block = stream.size();
  Bytes block_flip = blocked;
  block_flip[block + 30] ^= 0x01;
  add("block_byte_changed", &decode_file, block_flip, ERR_FORMAT, {}, "");
  add("stream_header_changed_with_block", &decode_file, with(blocked, 8, 101, 4), ERR_FORMAT, {},
      "");
  // The samples' checksum is compared after the last frame (a block whose CRC matches a
  // wrong samples checksum is what a faulty encoder would write).
  Bytes wrong_samples = with(blocked, block + 12, testing::get_le32(&blocked[block + 12]) ^ 1, 4);
  const std::size_t foot_crc = wrong_samples.size() - 8;
  set_le(wrong_samples, foot_crc, crc32(&wrong_samples[block], foot_crc - block), 4);
  add("samples_checksum_wrong", &decode_file, wrong_samples, ERR_FORMAT, wav,
      first_lines(decode_console, 8));
  // A block that is not last is no block: the frames are followed by bytes.
  add("bytes_after_the_block", &decode_file, concat(blocked, {0}), ERR_FORMAT, wav,
      first_lines(decode_console, 8));
  return r;
}

TEST(ConverterRefusals, WhatIsThrownWrittenAndPrinted) {
  for (const Refusal& c : refusals()) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run_both(c.convert, c.input);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.console, c.console);
  }
}

// A failure tells where it happened: the frame, and where its record starts in the
// input (or, for a write, in the output).
TEST(ConverterRefusals, FailuresCarryTheirFrameAndOffset) {
  const Bytes wav = vector_wave(2, 100, 16, 250);  // frames of 104 samples: 3 of them
  const Bytes stream = run(&encode_file, wav).output;
  std::vector<std::size_t> starts;
  std::size_t at = 16;
  for (const FrameHeader& h : frames_of(stream)) {
    starts.push_back(at);
    at += 8 + h.byte_count;
  }
  ASSERT_EQ(starts.size(), 3u);
  Bytes damaged = stream;
  damaged[starts[1] + 8 + 2] ^= 1;
  struct Case {
    const char* name;
    Bytes input;
    Failure failure;
    uint64_t frame, offset;
  };
  const Case cases[] = {
      {"stream header", prefix(stream, 10), Failure::read, NO_FRAME, 0},
      {"damaged payload", damaged, Failure::format, 1, starts[1]},
      {"cut in a frame header", prefix(stream, starts[2] + 3), Failure::read, 2, starts[2]},
      {"bytes behind the last frame", concat(stream, {0}), Failure::format, NO_FRAME,
       testing::frames_end(stream)},
      {"damaged checksum block", with(stream, stream.size() - 7, stream[stream.size() - 7] ^ 1u, 1),
       Failure::format, NO_FRAME, testing::frames_end(stream)},
      {"stream header that does not match the block", with(stream, 8, 99, 4), Failure::format,
       NO_FRAME, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const unsigned threads : {1u, 3u}) {
      ConvertOptions options;
      options.threads = threads;
      try {
        decode_memory(c.input, options);
        ADD_FAILURE() << "decoded";
      } catch (const ConversionError& e) {
        EXPECT_EQ(e.failure, c.failure);
        EXPECT_EQ(e.frame, c.frame);
        EXPECT_EQ(e.offset, c.offset);
      }
    }
  }
  // Encoding, from a source that cannot seek and so must be given the data size: a WAV
  // whose samples end inside the second frame's read.
  try {
    const Bytes cut = prefix(wav, 44 + 104 * 4);
    testing::PipeSource in(cut);
    Bytes out;
    MemorySink sink(out);
    encode(in, sink, ConvertOptions{});
    ADD_FAILURE() << "encoded";
  } catch (const ConversionError& e) {
    EXPECT_EQ(e.failure, Failure::read);
    EXPECT_EQ(e.frame, 1u);
    EXPECT_EQ(e.offset, 44u + 104 * 4);
  }
}

TEST(ConverterRefusals, OutputThatCannotBeWritten) {
  const Bytes wav = vector_wave(2, 100, 16, 250);
  const Bytes stream = run(&encode_file, wav).output;
  for (auto [convert, input, verb] : {std::tuple{&encode_file, wav, "encode in.wav"},
                                      std::tuple{&decode_file, stream, "decode in.zaf"}}) {
    testing::File full = testing::unwritable_file();
    ASSERT_TRUE(full);
    std::setvbuf(full.get(), nullptr, _IONBF, 0);
    const Outcome outcome = run(convert, input, true, 1, full.get());
    EXPECT_EQ(outcome.error, ERR_WRITE) << verb;
    EXPECT_EQ(outcome.console, std::string(verb) + ": processing..\r");
  }
}

TEST(ConsoleLines, PercentagesRoundHalfToEven) {
  const std::tuple<uint32_t, uint32_t, int> cases[] = {
      {1, 8, 12},
      {3, 8, 38},
      {5, 8, 62},
      {7, 8, 88},
      {1, 200, 0},
      {3, 200, 2},
      {5, 200, 2},
      {1, 16, 6},
      {8, 8, 100},
      {0x10000000, 0x80000000u, 12},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 100},
      {1, 0xFFFFFFFFu, 0},
      {0, 0, 0},
  };
  for (const auto& [done, total, percent] : cases) {
    EXPECT_EQ(percentage(done, total), percent) << done << " of " << total;
  }
}

// Byte counts print unsigned and whole past 4 GiB, the decoder's with the WAV header
// added.
TEST(ConsoleLines, ByteCountsPrintUnsigned) {
  testing::File console = testing::temporary_file();
  ConvertOptions options;
  const ConsoleLines encode(console.get(), MODE_ENCODE, "x", true);
  encode.listen(options);
  options.on_frame({1, 0x40000000u, 0x80000000u, 0x80000000u});
  const ConsoleLines decode(console.get(), MODE_DECODE, "x", true);
  decode.finished({9, 0xFFFFFFFFu - 44, 0x7FFFFFFFu, 0});
  decode.finished({9, 0xFFFFFFF0u, 16, 0});
  encode.finished({200, uint64_t{6} << 30, uint64_t{3} << 30, uint64_t{6} << 30});
  ConsoleLines(console.get(), MODE_DECODE, "x", false).finished({1, 2, 1, 0});
  const Bytes bytes = testing::contents(console.get());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "encode x: wrote 2147483648 bytes, 50 % complete, ratio: 2.00\r" + CLEAR +
                "decode x: wrote 4294967295 bytes, done, ratio: 2.00\n" + CLEAR +
                "decode x: wrote 4294967324 bytes, done, ratio: 268435455.00\n" + CLEAR +
                "encode x: wrote 3221225472 bytes, done, ratio: 0.50\n" + CLEAR +
                "decode x: done, ratio: 2.00\n");
}

}  // namespace
}  // namespace vizezu
