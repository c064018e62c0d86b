/*
 * Tests the reader of WAV-family files and the helpers for PCM samples. The reader covers RIFF
 * WAV, RF64/BW64, Wave64 and AIFF/AIFF-C, read from a seekable memory source and from a pipe that
 * cannot seek. Each test builds its files in memory with the fixture builders (chunk, riff,
 * fmt_body, extensible_body, wave_file). It then checks the AudioLayout that read_audio_layout
 * reports and that encode_memory followed by decoding gives back the file byte for byte. Refusals
 * arrive as ConversionError, carrying a Failure kind and a reason, and error_of collects them. The
 * PCM tests split interleaved little-endian bytes into one row per channel and join them back.
 */
#include "format/container.h"
#include "format/frame_rows.h"
#include "format/pcm.h"
#include "format/wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fixtures.h"
#include "format/stream.h"
#include "pipe_source.h"

namespace vizezu {
namespace {

using testing::File;
using testing::set_le;
using testing::wave_file;

// Decodes the first WAVE_HEADER_SIZE bytes of `file`, so `file` must hold at least that many
// bytes.
WaveHeader header_of(const std::vector<uint8_t>& file) {
  return decode_wave_header(std::span<const uint8_t, WAVE_HEADER_SIZE>(file.data(), 44));
}

// Runs `f` and returns the Failure of any ConversionError it throws; other exceptions propagate.
// If nothing is thrown, it records a non-fatal failure and returns nullopt, so the caller's
// comparison with a Failure fails as well.
std::optional<Failure> error_of(auto&& f) {
  try {
    f();
  } catch (const ConversionError& e) {
    return e.failure;
  }
  ADD_FAILURE() << "nothing was thrown";
  return std::nullopt;
}

TEST(WaveHeader, FieldsAtTheirOffsets) {
  // Six samples over 3 channels make 2 frames of 6 bytes, so data_size is 12 and riff_size is 36 +
  // 12 = 48. byte_rate is 22050 × 6 = 132300.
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

  // Bytes (0x9D·i + 1) mod 256 are no valid header, so they show that decoding and re-encoding
  // keep all 44 bytes as they stand, ids included.
  std::vector<uint8_t> any(44);
  for (std::size_t i = 0; i < any.size(); ++i) any[i] = static_cast<uint8_t>(0x9D * i + 1);
  const auto round_trip = encode_wave_header(header_of(any));
  EXPECT_TRUE(std::equal(round_trip.begin(), round_trip.end(), any.begin()));
}

using testing::PipeSource;

// A repeatable pattern. The step of 31 is odd, so 256 bytes in a row are all different and a
// shifted offset shows up as a mismatch.
std::vector<uint8_t> bytes_of(std::size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + 31 * i);
  return out;
}

using testing::chunk;
using testing::extensible_body;
using testing::fmt_body;
using testing::riff;
using Bytes = std::vector<uint8_t>;

// Where the reader finds the audio of the shapes that real files have.
TEST(WaveLayout, ChunkedFiles) {
  // 100 frames × 2 channels × 2 bytes = 400 bytes.
  const Bytes audio = bytes_of(400, 3);  // 100 stereo 16-bit sample frames
  const Bytes fmt = chunk("fmt ", fmt_body(2, 44100, 16));
  // A 16-byte LIST body ("INFO", then an INAM sub-chunk of 3 bytes and its pad byte) makes a
  // 24-byte chunk. A LIST placed before the data therefore moves the audio from 44 to 68.
  const Bytes list =
      chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 'c', 0});
  const Bytes data = chunk("data", audio);
  const Bytes fmt24 = chunk("fmt ", fmt_body(2, 44100, 24));
  struct Case {
    std::string name;
    Bytes file;
    // audio_bytes is the data chunk's audio as found; coded_bytes is that amount rounded down to
    // whole frames. With 401 bytes and 4-byte frames, coded_bytes is 400.
    uint64_t audio_offset, audio_bytes, coded_bytes;
    bool canonical;
    // Cases that leave it out take 16 bits.
    uint16_t bits = 16;
  };
  Bytes data_header{'d', 'a', 't', 'a'};
  // Builds an 8-byte chunk header whose size field can hold any value, even one that does not
  // match the bytes that follow, for the streamed and placeholder cases.
  auto with_size = [](Bytes header, uint32_t size) {
    testing::put_le(header, size, 4);
    return header;
  };
  // Offsets: 12 RIFF bytes + 24 of "fmt " + 8 of data header = 44. An 18-byte fmt adds 2 (46); the
  // 40-byte extensible fmt adds 24 (68). The bext chunk is 8 + 601 + 1 pad = 610 and fact is 12.
  // With 24-bit stereo, 6-byte frames take 396 of 400 bytes.
  const Case cases[] = {
      {"canonical", riff({fmt, data}), 44, 400, 400, true},
      {"list_before", riff({fmt, list, data}), 68, 400, 400, false},
      {"list_after", riff({fmt, data, list}), 44, 400, 400, false},
      {"fmt_of_18_bytes", riff({chunk("fmt ", fmt_body(2, 44100, 16, 1, 2)), data}), 46, 400, 400,
       false},
      {"extensible", riff({chunk("fmt ", extensible_body(2, 44100, 16, 16)), data}), 68, 400, 400,
       false},
      {"bext_and_fact_first",
       riff({chunk("bext", bytes_of(601, 1)), chunk("fact", bytes_of(4, 2)), fmt, data}),
       44 + 610 + 12, 400, 400, false},
      {"odd_data_size", riff({fmt, chunk("data", bytes_of(401, 4)), list}), 44, 401, 400, false},
      {"streamed_sizes_unknown",
       testing::concat(riff({fmt}, 0xFFFFFFFFu), with_size(data_header, 0xFFFFFFFFu), audio), 44,
       400, 400, false},
      {"placeholder_0x7FFFF000",
       testing::concat(riff({fmt}, 0x7FFFF024u), with_size(data_header, 0x7FFFF000u),
                       bytes_of(403, 5)),
       44, 403, 400, false},
      {"sizes_0_while_streaming", testing::concat(riff({fmt}, 0), with_size(data_header, 0), audio),
       44, 400, 400, false},
      {"bytes_after_the_riff", testing::concat(riff({fmt, data}), bytes_of(7, 9)), 44, 400, 400,
       true},
      // 66 stereo 24-bit sample frames, and 4 bytes of a 67th.
      {"canonical_24_bits", riff({fmt24, chunk("data", bytes_of(396, 3))}), 44, 396, 396, true, 24},
      {"24_bits_partial_frame", riff({fmt24, data}), 44, 400, 396, false, 24},
      {"valid_bits_12_of_16", riff({chunk("fmt ", extensible_body(2, 44100, 16, 12)), data}), 68,
       400, 400, false},
      {"valid_bits_20_of_24", riff({chunk("fmt ", extensible_body(2, 44100, 24, 20)), data}), 68,
       400, 396, false, 24},
      {"extensible_24_bits", riff({chunk("fmt ", extensible_body(2, 44100, 24, 24)), data}), 68,
       400, 396, false, 24},
  };
  // Each case is checked twice: from a MemorySource, which can seek, and from a PipeSource, which
  // cannot.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource in(c.file);
    // The second argument caps how many bytes before the audio a pipe may keep (see the bad_alloc
    // check below); 1 MiB is ample here.
    const AudioLayout layout = read_audio_layout(in, 1 << 20);
    EXPECT_EQ(layout.channels, 2);
    EXPECT_EQ(layout.bits_per_sample, c.bits);
    EXPECT_EQ(layout.sample_rate, 44100u);
    EXPECT_EQ(layout.audio_offset, c.audio_offset);
    EXPECT_EQ(layout.audio_bytes, c.audio_bytes);
    EXPECT_EQ(layout.coded_bytes, c.coded_bytes);
    EXPECT_EQ(layout.canonical_header, c.canonical);
    // The source is left at the audio.
    uint8_t first[2];
    ASSERT_EQ(in.read(first, 2), 2u);
    EXPECT_EQ(first[0], c.file[c.audio_offset]);
    // Every shape the reader takes comes back whole.
    EXPECT_EQ(decode_memory(encode_memory(c.file)), c.file);

    // A source that cannot seek keeps the bytes before the audio, and must be told the
    // data size.
    PipeSource pipe(c.file);
    // Without seeking, a file whose RIFF and data sizes are 0xFFFFFFFF or 0 is refused with
    // Failure::format. The placeholder case is not among them and still reads from a pipe.
    if (c.name.starts_with("streamed") || c.name.starts_with("sizes_0")) {
      EXPECT_EQ(error_of([&] { read_audio_layout(pipe, 1 << 20); }), Failure::format);
      continue;
    }
    const AudioLayout piped = read_audio_layout(pipe, 1 << 20);
    EXPECT_EQ(piped.audio_offset, c.audio_offset);
    // Everything the pipe produced before the audio is kept in `head`, so decoding can restore it.
    EXPECT_EQ(piped.head,
              Bytes(c.file.begin(), c.file.begin() + static_cast<long>(c.audio_offset)));
    // A fresh pipe with a cap one byte smaller than the bytes before the audio throws
    // std::bad_alloc.
    EXPECT_THROW(read_audio_layout(*std::make_unique<PipeSource>(c.file), c.audio_offset - 1),
                 std::bad_alloc);
  }
}

// Files the reader refuses, each with its reason.
// A stream decodes to `file` from a source that seeks and from a pipe.
void expect_restored(const Bytes& stream, const Bytes& file) {
  // Decodes from memory, then again through a pipe into a MemorySink with default options. Both
  // results must equal `file`.
  EXPECT_EQ(decode_memory(stream), file);
  PipeSource piped(stream);
  Bytes restored;
  MemorySink sink(restored);
  decode(piped, sink, ConvertOptions{});
  EXPECT_EQ(restored, file);
}

// The other containers of the same chunks: RF64 and BW64, whose sizes stand in a "ds64"
// chunk, and Wave64, with GUIDs, 64-bit sizes that count their headers and 8-byte
// alignment. Each is found by its bytes, and comes back byte for byte, also from a pipe.
TEST(WaveLayout, Rf64AndWave64) {
  const Bytes audio = bytes_of(400, 7);
  // Little-endian 64-bit value, low word first.
  const auto le64 = [](uint64_t v) {
    Bytes b;
    testing::put_le(b, static_cast<uint32_t>(v), 4);
    testing::put_le(b, static_cast<uint32_t>(v >> 32), 4);
    return b;
  };
  // Builds an RF64-shaped file: the given magic, a RIFF size of 0xFFFFFFFF, and, when asked, a
  // ds64 chunk holding the RIFF size (472 = 480-byte file minus 8), the data size 400, the frame
  // count 100 and four zero bytes. The data chunk's own size is also 0xFFFFFFFF. The audio starts
  // at 12 + 36 + 24 + 8 = 80.
  const auto rf64 = [&](const char* magic, bool with_ds64) {
    Bytes file{static_cast<uint8_t>(magic[0]), static_cast<uint8_t>(magic[1]),
               static_cast<uint8_t>(magic[2]), static_cast<uint8_t>(magic[3])};
    testing::put_le(file, 0xFFFFFFFFu, 4);
    file.insert(file.end(), {'W', 'A', 'V', 'E'});
    if (with_ds64) {
      file = testing::concat(
          file, chunk("ds64", testing::concat(le64(72 + 400), le64(400), le64(100), Bytes(4, 0))));
    }
    file = testing::concat(file, chunk("fmt ", fmt_body(2, 44100, 16)),
                           Bytes{'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF}, audio);
    return file;
  };
  // The twelve bytes after the four-character id in every Wave64 chunk GUID built here.
  const Bytes suffix{0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  // Wave64 chunk: 16-byte GUID, then a 64-bit size that counts the 24-byte header, then the body,
  // padded with zeros to a multiple of 8.
  const auto w64_chunk = [&](const char* id, const Bytes& body) {
    Bytes c(id, id + 4);
    c = testing::concat(c, suffix, le64(24 + body.size()), body);
    c.resize((c.size() + 7) / 8 * 8, 0);
    return c;
  };
  // Audio offset 136 = 40 (riff GUID, size, wave GUID) + 40 (fmt: 24 + 16) + 32 (junk: 24 + 5,
  // padded) + 24 (data header). The `pad` bytes come after the data chunk and are counted in the
  // riff size.
  const auto w64 = [&](std::size_t pad) {
    const Bytes chunks =
        testing::concat(w64_chunk("fmt ", fmt_body(2, 44100, 16)),
                        w64_chunk("junk", bytes_of(5, 1)), w64_chunk("data", audio), Bytes(pad, 0));
    Bytes file{'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
               0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0,    0};
    file =
        testing::concat(file, le64(40 + chunks.size()), Bytes{'w', 'a', 'v', 'e'}, suffix, chunks);
    return file;
  };
  struct Case {
    std::string name;
    Bytes file;
    uint64_t audio_offset;
  };
  const Case cases[] = {
      {"rf64", rf64("RF64", true), 80},
      {"bw64", rf64("BW64", true), 80},
      {"w64", w64(0), 136},
      {"w64_with_bytes_after", w64(3), 136},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource in(c.file);
    const AudioLayout layout = read_audio_layout(in, 1 << 20);
    EXPECT_EQ(layout.channels, 2);
    EXPECT_EQ(layout.audio_offset, c.audio_offset);
    EXPECT_EQ(layout.audio_bytes, 400u);
    EXPECT_FALSE(layout.canonical_header);
    // Both settings of `extra` must restore the file exactly.
    for (const bool extra : {false, true}) {
      ConvertOptions options;
      options.extra = extra;
      expect_restored(encode_memory(c.file, options), c.file);
    }
  }
  // Refused: no ds64 chunk; a data chunk whose own size is not 0xFFFFFFFF and not the
  // ds64's; a ds64 RIFF size that ends before the data chunk.
  Bytes other_size = rf64("RF64", true);
  // Offset 76 is the data chunk's size field, 4 bytes before the audio at 80. Setting it to 300
  // contradicts the ds64's 400.
  testing::set_le(other_size, 80 - 4, 300, 4);
  Bytes short_riff = rf64("RF64", true);
  // Offset 20 is the low word of the ds64 RIFF size (12-byte header + 8-byte chunk header). A
  // value of 40 ends the RIFF before the data chunk.
  testing::set_le(short_riff, 20, 40, 4);
  const std::pair<Bytes, Reason> refused[] = {
      {rf64("RF64", false), Reason::no_ds64_chunk},
      {other_size, Reason::ds64_contradicts_data},
      {short_riff, Reason::chunk_past_riff},
  };
  for (const auto& [file, reason] : refused) {
    MemorySource in(file);
    try {
      read_audio_layout(in, 1 << 20);
      ADD_FAILURE() << "read";
    } catch (const ConversionError& e) {
      EXPECT_EQ(e.cause, reason) << reason_text(reason);
    }
  }
}

// AIFF and AIFF-C files built here: big-endian samples (signed at 8 bits) or AIFF-C's
// little-endian "sowt", an 80-bit sample rate, an offset before the samples in "SSND" and
// chunks after it. The frames hold the samples in WAV order, so that a reader that stops
// after them gets the same sound as a WAV file; the file comes back byte for byte, also
// from a pipe. 32-bit integer and float AIFF-C come back too; compressed AIFF-C and
// floats of other sizes are refused with their reasons.
TEST(WaveLayout, Aiff) {
  // Big-endian writing of the low `bytes` bytes of `v`.
  const auto be = [](uint32_t v, int bytes) {
    Bytes b;
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
  };
  // AIFF chunks use big-endian sizes and pad an odd body with one zero byte.
  const auto be_chunk = [&](const char* id, const Bytes& body) {
    Bytes c = testing::concat(Bytes(id, id + 4), be(static_cast<uint32_t>(body.size()), 4), body);
    if (body.size() % 2 != 0) c.push_back(0);
    return c;
  };
  // 44100 as an 80-bit extended number.
  const Bytes rate_44100{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  // COMM holds 2 channels, a frame count, the bit depth and the rate. For stereo a frame takes
  // bits/4 bytes, so 400 bytes of 16-bit samples make 100 frames. AIFF-C adds the compression type
  // and a counted name padded to even length. SSND holds an offset, a block size of 0, `offset`
  // filler bytes, then the samples. A MARK chunk follows the audio.
  const auto aiff = [&](uint16_t bits, const char* compression, const Bytes& samples,
                        uint32_t offset) {
    Bytes comm =
        testing::concat(be(2, 2), be(static_cast<uint32_t>(samples.size() / (bits / 4)), 4),
                        be(bits, 2), rate_44100);
    if (compression != nullptr) {
      comm = testing::concat(comm, Bytes(compression, compression + 4),
                             Bytes{4, 'n', 'a', 'm', 'e', 0});
    }
    const Bytes ssnd = testing::concat(be(offset, 4), be(0, 4), Bytes(offset, 0xEE), samples);
    const Bytes chunks = testing::concat(Bytes(compression != nullptr ? "AIFC" : "AIFF",
                                               (compression != nullptr ? "AIFC" : "AIFF") + 4),
                                         be_chunk("COMM", comm), be_chunk("SSND", ssnd),
                                         be_chunk("MARK", Bytes(3, 1)));
    return testing::concat(Bytes{'F', 'O', 'R', 'M'}, be(static_cast<uint32_t>(chunks.size()), 4),
                           chunks);
  };
  // The same samples as little-endian PCM of the WAV file's order.
  const Bytes wav16 = bytes_of(400, 5);
  Bytes big16 = wav16;
  // Swapping the bytes of each 16-bit sample turns WAV's little-endian order into AIFF's
  // big-endian order.
  for (std::size_t i = 0; i < big16.size(); i += 2) std::swap(big16[i], big16[i + 1]);
  Bytes signed8 = bytes_of(200, 6);
  Bytes unsigned8 = signed8;
  // AIFF's 8-bit samples are signed and WAV's are unsigned; flipping the top bit maps one to the
  // other, so 0x00 becomes 0x80.
  for (uint8_t& b : unsigned8) b ^= 0x80;
  const Bytes wav32 = bytes_of(800, 8);
  Bytes big32 = wav32;
  // Reverses each 4-byte sample into big-endian order.
  for (std::size_t i = 0; i < big32.size(); i += 4)
    std::reverse(big32.begin() + i, big32.begin() + i + 4);
  struct Case {
    std::string name;
    Bytes file;
    uint16_t bits;
    Bytes wav_order;  // the samples as the frames hold them
  };
  const Case cases[] = {
      {"aiff_16", aiff(16, nullptr, big16, 0), 16, wav16},
      {"aiff_8_after_an_offset", aiff(8, nullptr, signed8, 5), 8, unsigned8},
      {"aifc_none", aiff(16, "NONE", big16, 0), 16, wav16},
      {"aifc_sowt", aiff(16, "sowt", wav16, 0), 16, wav16},
      {"aifc_sowt_8", aiff(8, "sowt", signed8, 0), 8, unsigned8},
      {"aifc_in32", aiff(32, "in32", big32, 0), 32, wav32},
      {"aifc_fl32", aiff(32, "fl32", big32, 0), FLOAT32_SAMPLES, wav32},
      {"aifc_FL32", aiff(32, "FL32", big32, 3), FLOAT32_SAMPLES, wav32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource in(c.file);
    const AudioLayout layout = read_audio_layout(in, 1 << 20);
    EXPECT_EQ(layout.channels, 2);
    EXPECT_EQ(layout.bits_per_sample, c.bits);
    EXPECT_EQ(layout.sample_rate, 44100u);
    const Bytes stream = encode_memory(c.file);
    expect_restored(stream, c.file);
    // Without the block (a first-version stream): the canonical WAV file of the same
    // samples.
    if (c.bits > 16) continue;
    // Stripping the block leaves a stream that decodes to the canonical 44-byte WAV header of the
    // samples, followed by the samples in WAV order.
    EXPECT_EQ(decode_memory(testing::without_block(stream)),
              testing::concat(
                  testing::wave_header(2, 44100, c.bits, static_cast<uint32_t>(c.wav_order.size())),
                  c.wav_order));
  }
  // Each compression type is built at 16 bits, so "fl32" here is a float type of the wrong size.
  const std::pair<const char*, Reason> refused[] = {
      {"fl32", Reason::float_samples},  // of 16 bits
      {"fl64", Reason::float_samples},
      {"ulaw", Reason::compressed_samples},
      {"ima4", Reason::compressed_samples},
  };
  // A case that reads without throwing records a failure.
  for (const auto& [compression, reason] : refused) {
    SCOPED_TRACE(compression);
    const Bytes file = aiff(16, compression, big16, 0);
    MemorySource in(file);
    try {
      read_audio_layout(in, 1 << 20);
      ADD_FAILURE() << "read";
    } catch (const ConversionError& e) {
      EXPECT_EQ(e.cause, reason);
    }
  }
}

// A file of `size` bytes that begins with `head` and is zeros after it, made as it is
// read: sizes near 4 GiB without the memory.
class SparseFile final : public ByteSource {
 public:
  // `size` should be at least `head.size()`; bytes of `head` beyond `size` are never returned.
  SparseFile(Bytes head, uint64_t size) : head_(std::move(head)), size_(size) {}
  std::size_t read(void* bytes, std::size_t n) override {
    // Never returns more than what remains before `size_`, so a read at the end returns 0.
    const auto count = static_cast<std::size_t>(std::min<uint64_t>(n, size_ - at_));
    auto* out = static_cast<uint8_t*>(bytes);
    for (std::size_t i = 0; i < count; ++i, ++at_) out[i] = at_ < head_.size() ? head_[at_] : 0;
    return count;
  }
  bool failed() const override { return false; }
  // Seeking to exactly `size_` is allowed and leaves nothing to read.
  bool seek(uint64_t offset) override {
    if (offset > size_) return false;
    at_ = offset;
    return true;
  }
  std::optional<uint64_t> size() override { return size_; }

 private:
  Bytes head_;
  uint64_t size_;
  uint64_t at_ = 0;
};

// The canonical header states the RIFF's size as the audio's and 36, in 32 bits: audio
// for which that sum wraps (to 0, the size some writers leave open) has another header
// than the canonical one of its samples, which the block must keep.
TEST(WaveLayout, CanonicalOnlyWhereItsSizesFit) {
  // With UINT32_MAX − 36 audio bytes, 36 + data is UINT32_MAX and fits. One byte more and the sum
  // wraps to 0, so the header cannot be the canonical one.
  for (const uint64_t data : {uint64_t{UINT32_MAX} - 36, uint64_t{UINT32_MAX} - 35}) {
    SCOPED_TRACE(data);
    const Bytes header = testing::wave_header(1, 8000, 8, static_cast<uint32_t>(data));
    // The file is 44 + data bytes, nearly 4 GiB, produced on demand.
    SparseFile file(header, 44 + data);
    const AudioLayout layout = read_audio_layout(file, 1 << 20);
    EXPECT_EQ(layout.coded_bytes, data);
    EXPECT_EQ(layout.canonical_header, data == uint64_t{UINT32_MAX} - 36);
  }
}

// Each malformed file must be refused with Failure::format and exactly the given reason text.
TEST(WaveLayout, Refusals) {
  const Bytes fmt = chunk("fmt ", fmt_body(2, 44100, 16));
  const Bytes data = chunk("data", bytes_of(400, 3));
  Bytes empty_data{'d', 'a', 't', 'a', 0, 0, 0, 0};
  Bytes not_riff = riff({fmt, data});
  // Changing the fourth magic byte turns "RIFF" into "RIFX", which none of the accepted magics
  // match.
  not_riff[3] = 'X';
  struct Case {
    std::string name;
    Bytes file;
    std::string reason;
  };
  const Case cases[] = {
      {"not_riff", not_riff, "not a WAV, RF64, Wave64 or AIFF file"},
      {"float_64", riff({chunk("fmt ", fmt_body(2, 44100, 64, 3)), data}),
       "floating-point samples of other than 32 bits"},
      {"extensible_float_64", riff({chunk("fmt ", extensible_body(2, 44100, 64, 64, 3)), data}),
       "floating-point samples of other than 32 bits"},
      {"compressed", riff({chunk("fmt ", fmt_body(2, 44100, 4, 0x11)), data}),
       "compressed samples"},
      {"12_bits", riff({chunk("fmt ", fmt_body(2, 44100, 12)), data}),
       "samples of other than 8, 16, 24 or 32 bits"},
      {"64_bits", riff({chunk("fmt ", fmt_body(2, 44100, 64)), data}),
       "samples of other than 8, 16, 24 or 32 bits"},
      {"extensible_40_bits", riff({chunk("fmt ", extensible_body(2, 44100, 40, 40)), data}),
       "samples of other than 8, 16, 24 or 32 bits"},
      {"valid_bits_above_container", riff({chunk("fmt ", extensible_body(2, 44100, 16, 20)), data}),
       "valid bits of 0 or more than the sample size"},
      {"valid_bits_0", riff({chunk("fmt ", extensible_body(2, 44100, 24, 0)), data}),
       "valid bits of 0 or more than the sample size"},
      {"no_channels", riff({chunk("fmt ", fmt_body(0, 44100, 16)), data}), "no channels"},
      {"no_data_chunk", riff({fmt, chunk("LIST", bytes_of(10, 1))}), "no data chunk"},
      {"data_before_fmt", riff({data, fmt}), "a data chunk before the format chunk"},
      {"chunk_past_the_file",
       testing::concat(riff({fmt}), Bytes{'L', 'I', 'S', 'T', 100, 0, 0, 0, 1, 2, 3}),
       "a chunk runs past the end of the file"},
      {"chunk_past_the_riff", riff({fmt, chunk("LIST", bytes_of(20, 1)), data}, 30),
       "a chunk runs past the end of the RIFF"},
      {"data_size_0_with_audio_following",
       testing::concat(riff({fmt}, 36), empty_data, bytes_of(1000, 1)),
       "a data chunk of 0 bytes followed by audio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource in(c.file);
    try {
      read_audio_layout(in, 1 << 20);
      ADD_FAILURE() << "taken";
    } catch (const ConversionError& e) {
      EXPECT_EQ(e.failure, Failure::format);
      EXPECT_STREQ(e.reason, c.reason.c_str());
    }
  }
  // A file that ends inside a chunk header is a read failure; one that ends inside a
  // chunk, or before any data chunk, is refused.
  const Bytes canonical = riff({fmt, data});
  // The RIFF header takes bytes 0–11, "fmt " 12–35 and the data header 36–43. Cuts at 0, 11 and 43
  // end inside a header and fail as reads. A cut at 12 leaves no data chunk, and a cut at 30 ends
  // inside fmt; both are refused as format.
  const std::pair<std::size_t, Failure> cuts[] = {{0, Failure::read},
                                                  {11, Failure::read},
                                                  {12, Failure::format},
                                                  {30, Failure::format},
                                                  {43, Failure::read}};
  for (const auto& [cut, error] : cuts) {
    MemorySource in(std::span<const uint8_t>(canonical).first(cut));
    EXPECT_EQ(error_of([&] { read_audio_layout(in, 1 << 20); }), error) << cut;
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
  // `samples` counts frames. For 2 channels at 16 bits, 1000 frames give a data_size of 4000, a
  // block_align of 4, a byte_rate of 176400 and a riff_size of 4036.
  const Case cases[] = {
      {2, 44100, 16, 1000, 4036, 176400, 4, 4000},
      {1, 44100, 16, 1000, 2036, 88200, 2, 2000},
      {2, 8000, 8, 1000, 2036, 16000, 2, 2000},
      {5, 100, 8, 0, 36, 500, 5, 0},
      {1, 48000, 8, 0x80000000u, 0x80000024u, 48000, 1, 0x80000000u},
      {2, 96000, 24, 1000, 6036, 576000, 6, 6000},
      {1, 44100, 24, 0x55555556u, 38, 132300, 3, 2},  // 0x100000002 bytes, modulo 2^32
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    // The sizes are kept in 32 bits, so they wrap rather than being refused.
    const WaveHeader h = make_wave_header(c.channels, c.rate, c.bits, c.samples);
    EXPECT_EQ(h.riff_size, c.riff_size);
    EXPECT_EQ(h.byte_rate, c.byte_rate);
    EXPECT_EQ(h.block_align, c.block_align);
    EXPECT_EQ(h.data_size, c.data_size);
    const auto bytes = encode_wave_header(h);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()),
              testing::wave_header(c.channels, c.rate, c.bits, c.data_size));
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
      {3,
       1,
       {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0xFF, 0xFF,
        0xFF, 0x01, 0x00, 0x00, 0x56, 0x34, 0x12, 0xAA, 0xCB, 0xED},
       {{-8388608, 8388607, 0, -1, 1, 0x123456, -0x123456}}},
      {3,
       2,
       {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x00, 0x80, 0x00, 0xFF, 0x7F, 0xFF},
       {{-8388608, 32768}, {8388607, -32769}}},
      {3,
       3,
       {0x01, 0x00, 0x00, 0x02, 0x00, 0x80, 0x03, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0x00, 0x00, 0x80,
        0xFD, 0xFF, 0xFF},
       {{1, -2}, {-8388606, -8388608}, {3, -3}}},
  };
  for (const Case& c : cases) {
    const auto frames = static_cast<uint32_t>(c.rows[0].size());
    // Prefilled with 99 so that an entry the split does not write shows up as a mismatch.
    std::vector<std::vector<int32_t>> rows(c.channels, std::vector<int32_t>(frames, 99));
    std::vector<int32_t*> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    split_samples(c.raw.data(), c.bytes, c.channels, frames, pointers.data());
    EXPECT_EQ(rows, c.rows);

    // Likewise prefilled with 0x55 to catch bytes the join leaves unwritten.
    std::vector<uint8_t> raw(c.raw.size(), 0x55);
    join_samples(pointers.data(), c.bytes, c.channels, frames, raw.data());
    EXPECT_EQ(raw, c.raw);
  }
}

// Written and read back, a value outside the sample range becomes the one in range that
// is congruent to it modulo 2^bits.
TEST(PcmSamples, ValuesOutsideTheRangeWrapOnWrite) {
  struct Case {
    uint32_t bytes;
    std::vector<int32_t> values;
    std::vector<uint8_t> raw;
    std::vector<int32_t> read_back;
  };
  // The write keeps the low bits. At 8 bits the byte is (v + 128) mod 256, so 128 gives 0x00,
  // which reads back as −128, and INT32_MIN gives 0x80, which reads back as 0. At 16 bits,
  // 0x12345678 keeps 0x5678.
  const Case cases[] = {
      {1,
       {128, -129, 255, 256, -256, INT32_MIN, INT32_MAX},
       {0x00, 0xFF, 0x7F, 0x80, 0x80, 0x80, 0x7F},
       {-128, 127, -1, 0, 0, 0, -1}},
      {2,
       {32768, -32769, 65536, 0x12345678, INT32_MIN, INT32_MAX},
       {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x78, 0x56, 0x00, 0x00, 0xFF, 0xFF},
       {-32768, 32767, 0, 0x5678, 0, -1}},
      {3,
       {8388608, -8388609, 16777216, 0x12345678, -0x12345678, INT32_MIN, INT32_MAX},
       {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x78, 0x56,
        0x34, 0x88, 0xA9, 0xCB, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF},
       {-8388608, 8388607, 0, 0x345678, -0x345678, 0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto count = static_cast<uint32_t>(c.values.size());
    const int32_t* rows[] = {c.values.data()};
    std::vector<uint8_t> raw(c.bytes * c.values.size());
    join_samples(rows, c.bytes, 1, count, raw.data());
    EXPECT_EQ(raw, c.raw);
    std::vector<int32_t> back(count);
    int32_t* back_rows[] = {back.data()};
    split_samples(raw.data(), c.bytes, 1, count, back_rows);
    EXPECT_EQ(back, c.read_back);
  }
}

// Long rows of every sample size and several channel counts against the fixtures' own
// WAV writer, across the full sample range.
TEST(PcmSamples, ConversionAgreesWithTheTestWriter) {
  for (const uint16_t bits : {8, 16, 24}) {
    // The largest signed value of `bits` bits; the range runs from −peak − 1 to peak.
    const int32_t peak = (int32_t{1} << (bits - 1)) - 1;
    for (const uint16_t channels : {1, 2, 3, 6}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels");
      const uint32_t frames = 1001;
      std::vector<std::vector<int32_t>> rows;
      for (uint16_t k = 0; k < channels; ++k) {
        rows.push_back(testing::random_row(frames, -peak - 1, peak, 7 * bits + k));
        // Puts both extremes at positions k and k + 1 of each row, so every channel holds the full
        // range at a different frame.
        rows.back()[k] = -peak - 1;
        rows.back()[k + 1] = peak;
      }
      const Bytes file = wave_file(channels, 8000, bits, testing::interleave(rows));
      // wave_file writes the canonical header, so the PCM starts right after its 44 bytes.
      const uint8_t* pcm = file.data() + WAVE_HEADER_SIZE;

      std::vector<std::vector<int32_t>> split(channels, std::vector<int32_t>(frames));
      std::vector<int32_t*> pointers;
      for (auto& row : split) pointers.push_back(row.data());
      split_samples(pcm, bits / 8u, channels, frames, pointers.data());
      EXPECT_EQ(split, rows);

      Bytes joined(file.size() - WAVE_HEADER_SIZE);
      join_samples(pointers.data(), bits / 8u, channels, frames, joined.data());
      EXPECT_TRUE(std::equal(joined.begin(), joined.end(), pcm));
    }
  }
}

TEST(PcmSamples, ReadReturnsWholeSamplesOnly) {
  // Five bytes of 16-bit samples: the last byte begins a sample the file does not hold.
  const std::vector<uint8_t> bytes{0x01, 0x00, 0x02, 0x00, 0x03};
  MemorySource in(bytes);
  std::vector<uint8_t> raw;
  // Asks for up to 10 two-byte samples and gets the 2 whole ones. The odd fifth byte is not
  // counted.
  EXPECT_EQ(read_samples(in, 2, 10, raw), 2u);
  // `raw` may end up larger than the bytes returned, so only the first four are compared.
  ASSERT_GE(raw.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 4),
            (std::vector<uint8_t>{0x01, 0x00, 0x02, 0x00}));
  // With only the partial sample left, the next read gets no whole sample and fails with
  // Failure::read.
  EXPECT_EQ(error_of([&] { read_samples(in, 2, 10, raw); }), Failure::read);
}

TEST(PcmSamples, ReadTakesNoMoreThanAskedAndFailsOnNothing) {
  const std::vector<uint8_t> seven{1, 2, 3, 4, 5, 6, 7};
  MemorySource in(seven);
  std::vector<uint8_t> raw;
  EXPECT_EQ(read_samples(in, 1, 3, raw), 3u);
  EXPECT_EQ(raw, (std::vector<uint8_t>{1, 2, 3}));
  // A request for 0 samples is a read failure, not an empty success.
  EXPECT_EQ(error_of([&] { read_samples(in, 1, 0, raw); }), Failure::read);
  // Asking for 100 samples when 4 remain returns the 4.
  EXPECT_EQ(read_samples(in, 1, 100, raw), 4u);
  EXPECT_EQ(raw, (std::vector<uint8_t>{4, 5, 6, 7}));
  EXPECT_EQ(error_of([&] { read_samples(in, 1, 1, raw); }), Failure::read);

  // An empty source, or one shorter than a single sample, fails rather than returning 0.
  MemorySource empty({});
  EXPECT_EQ(error_of([&] { read_samples(empty, 2, 1, raw); }), Failure::read);
  const std::vector<uint8_t> one{0xAB};
  MemorySource one_byte(one);
  EXPECT_EQ(error_of([&] { read_samples(one_byte, 2, 1, raw); }), Failure::read);
}

// A request far larger than the file (as a header with an inflated data_size makes)
// reads what is there, across the sizes in which the reading grows its buffer.
TEST(PcmSamples, ReadOfALargeRequestGetsWhatTheFileHolds) {
  // 3 MiB + 3 bytes. The pattern i·7 + i/251 does not repeat every 256 bytes, so a misplaced block
  // is caught.
  std::vector<uint8_t> bytes((3u << 20) + 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  MemorySource in(bytes);
  std::vector<uint8_t> raw;
  // With 2-byte samples, (3 MiB + 3)/2 whole samples are returned and the final odd byte is
  // dropped.
  EXPECT_EQ(read_samples(in, 2, 0x7FFFFFFFu, raw), bytes.size() / 2);
  ASSERT_GE(raw.size(), bytes.size() - 1);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end() - 1, raw.begin()));
}

TEST(PcmSamples, WriteCountsSamplesAndFailsOnNone) {
  std::vector<uint8_t> written;
  MemorySink out(written);
  const std::vector<uint8_t> raw{1, 2, 3, 4, 5, 6};
  // Returns the number of samples: 6 bytes in 2-byte samples are 3.
  EXPECT_EQ(write_samples(out, 2, raw), 3u);
  EXPECT_EQ(write_samples(out, 1, std::span(raw).first(1)), 1u);
  EXPECT_EQ(written, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 1}));
  // Writing no samples fails with Failure::write.
  EXPECT_EQ(error_of([&] { write_samples(out, 2, {}); }), Failure::write);

  File full = testing::unwritable_file();
  ASSERT_TRUE(full);
  // Unbuffered, so the failing write is seen during write_samples rather than at a later flush.
  std::setvbuf(full.get(), nullptr, _IONBF, 0);
  FileSink full_sink(full.get());
  EXPECT_EQ(error_of([&] { write_samples(full_sink, 2, raw); }), Failure::write);
}

}  // namespace
}  // namespace vizezu
