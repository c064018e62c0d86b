// What the fuzz targets share beside the tests' fixtures (fixtures.h: WAV files and RIFF
// chunks built byte by byte, independently of the code under test, and the frame
// walker): quiet conversion settings, conversions over a source that seeks or one that
// reads as a pipe does, WAV files laid out as real writers lay them out, a reading of a
// stream's checksum block, and a check that stops the run on a broken property.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fixtures.h"
#include "pipe_source.h"
#include "vizezu/vizezu.hpp"

namespace vizezu::fuzz {

// One thread, nothing reported.
inline ConvertOptions quiet_options() {
  ConvertOptions o;
  o.threads = 1;
  return o;
}

// A property that does not hold is a finding: say which, and crash so that the fuzzer
// keeps the input.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

// ---- Conversions from memory, through a source that seeks (MemorySource) or through
// one that cannot and does not know its size (a pipe).

inline Progress encode_from(std::span<const uint8_t> wav, bool pipe, std::vector<uint8_t>& out,
                            const ConvertOptions& options) {
  MemorySink sink(out);
  if (pipe) {
    testing::PipeSource source(wav);
    return encode(source, sink, options);
  }
  MemorySource source(wav);
  return encode(source, sink, options);
}

inline Progress decode_from(std::span<const uint8_t> stream, bool pipe, std::vector<uint8_t>& out,
                            const ConvertOptions& options) {
  MemorySink sink(out);
  if (pipe) {
    testing::PipeSource source(stream);
    return decode(source, sink, options);
  }
  MemorySource source(stream);
  return decode(source, sink, options);
}

// ---- CRC-32 (reflected polynomial 0xEDB88320, preset and final complement), computed
// here rather than by the code under test.

inline uint32_t crc32(std::span<const uint8_t> bytes) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

inline uint64_t get_le64(const uint8_t* p) {
  return testing::get_le32(p) | uint64_t{testing::get_le32(p + 4)} << 32;
}

inline void set_le64(std::vector<uint8_t>& bytes, std::size_t offset, uint64_t value) {
  testing::set_le(bytes, offset, static_cast<uint32_t>(value), 4);
  testing::set_le(bytes, offset + 4, static_cast<uint32_t>(value >> 32), 4);
}

// ---- The checksum block behind a stream's last frame (format/trailer.h): a head of 24
// bytes ("ZAFT", version, flags, 2 zero bytes, the header's and the samples' CRC-32,
// head_size), the WAV's bytes before and after its audio, a foot of 24 bytes
// (tail_size, block_size, the block's CRC-32, "ZAFE").

inline constexpr std::size_t BLOCK_HEAD = 24;
inline constexpr std::size_t BLOCK_FOOT = 24;
inline constexpr uint8_t BLOCK_LAYOUT = 1;  // flag: the bytes around the audio follow

struct Block {
  std::span<const uint8_t> bytes;  // the whole block, from where the frames end
  uint8_t flags = 0;
  uint64_t head_size = 0;
  uint64_t tail_size = 0;
  // The WAV's bytes before and after its audio, as the block carries them.
  std::span<const uint8_t> head() const { return bytes.subspan(BLOCK_HEAD, head_size); }
  std::span<const uint8_t> tail() const { return bytes.subspan(BLOCK_HEAD + head_size, tail_size); }
};

// The bytes from the end of a stream's frames (as their headers walk them) to the end of
// the stream, when they begin with a head and end with a foot whose sizes fit them.
// A stream whose last frame is cut short has no block: the decoder reads what follows
// that frame's header as its payload.
inline std::optional<Block> block_of(std::span<const uint8_t> stream) {
  const std::vector<uint8_t> copy(stream.begin(), stream.end());
  if (copy.size() < 16) return std::nullopt;
  const uint64_t length = (512 * uint64_t{testing::get_le32(&copy[8])} + 245) / 490;
  const uint64_t samples = testing::get_le32(&copy[12]);
  const uint64_t frames = length == 0 ? 0 : (samples + length - 1) / length;
  if (testing::frames_of(copy).size() != frames) return std::nullopt;
  const std::size_t at = testing::frames_end(copy);
  if (stream.size() - at < BLOCK_HEAD + BLOCK_FOOT) return std::nullopt;
  const uint8_t* head = stream.data() + at;
  const uint8_t* foot = stream.data() + stream.size() - BLOCK_FOOT;
  if (std::string(head, head + 4) != "ZAFT" || std::string(foot + 20, foot + 24) != "ZAFE") {
    return std::nullopt;
  }
  Block b;
  b.flags = head[5];
  b.head_size = get_le64(head + 16);
  b.tail_size = get_le64(foot);
  b.bytes = stream.subspan(at);
  const uint64_t body = b.bytes.size() - BLOCK_HEAD - BLOCK_FOOT;
  if (b.head_size > body || b.tail_size != body - b.head_size ||
      get_le64(foot + 8) != b.bytes.size()) {
    return std::nullopt;
  }
  return b;
}

// ---- WAV files laid out around their audio as writers in use lay them out, chosen by
// one byte:
//   bits 0-1  the "fmt " chunk: 16 bytes; 18 (cbSize 0); 40 (WAVE_FORMAT_EXTENSIBLE,
//             integer PCM); 17, with its pad byte
//   bit 2     a LIST chunk of odd size before it
//   bit 3     fact and bext chunks between it and the data
//   bits 4-5  the sizes: those of the file; RIFF and data 0xFFFFFFFF (a writer that could
//             not seek back); data 0x7FFFF000 (a placeholder never filled in, more than
//             the file holds); RIFF and data 0
//   bit 6     a LIST chunk of odd size after the data
//   bit 7     bytes after the end of the RIFF
// Audio of odd length is followed by its pad byte.
struct ChunkedWave {
  std::vector<uint8_t> file;
  std::size_t audio_offset = 0;  // where the data chunk's bytes start
  // Whether the data size states the audio: otherwise the audio runs to the end of the
  // file, chunks and bytes after it included, and only a source that seeks can say where.
  bool stated = true;
  // The bytes of audio a reader takes: the data chunk's, or all to the end of the file.
  std::size_t audio_bytes() const { return stated ? stated_bytes : file.size() - audio_offset; }
  std::size_t stated_bytes = 0;
};

inline ChunkedWave chunked_wave(uint8_t layout, uint16_t channels, uint32_t rate, uint16_t bits,
                                std::span<const uint8_t> audio) {
  using testing::chunk;
  using testing::put_le;
  auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // bits as a stream states them: 0x120 for 32-bit floats.
  const uint16_t tag = bits & 0x100 ? 3 : 1;
  bits &= 0xFF;
  std::vector<std::vector<uint8_t>> before;
  if (layout & 4) before.push_back(chunk("LIST", text(std::string("INFOICMT\x05\0\0\0seed!", 17))));
  switch (layout & 3) {
    case 0:
      before.push_back(chunk("fmt ", testing::fmt_body(channels, rate, bits, tag)));
      break;
    case 1:
      before.push_back(chunk("fmt ", testing::fmt_body(channels, rate, bits, tag, 2)));
      break;
    case 2:
      before.push_back(chunk("fmt ", testing::extensible_body(channels, rate, bits, bits, tag)));
      break;
    default: {
      std::vector<uint8_t> body = testing::fmt_body(channels, rate, bits, tag);
      body.push_back(0x5A);
      before.push_back(chunk("fmt ", body));
    }
  }
  if (layout & 8) {
    const uint32_t block = channels * (bits / 8u);
    std::vector<uint8_t> fact;
    put_le(fact, block == 0 ? 0 : static_cast<uint32_t>(audio.size() / block), 4);
    before.push_back(chunk("fact", fact));
    before.push_back(chunk("bext", text("fuzz seed bext")));
  }

  ChunkedWave w;
  w.stated_bytes = audio.size();
  const int sizes = (layout >> 4) & 3;
  uint32_t data_size = static_cast<uint32_t>(audio.size());
  if (sizes == 1) data_size = 0xFFFFFFFFu;
  if (sizes == 2) data_size = 0x7FFFF000u;
  if (sizes == 3) data_size = 0;
  w.stated = sizes == 0;

  std::vector<uint8_t> chunks;
  for (const auto& c : before) chunks.insert(chunks.end(), c.begin(), c.end());
  chunks.insert(chunks.end(), {'d', 'a', 't', 'a'});
  put_le(chunks, data_size, 4);
  w.audio_offset = 12 + chunks.size();
  chunks.insert(chunks.end(), audio.begin(), audio.end());
  if (audio.size() % 2 != 0) chunks.push_back(0);
  if (layout & 64) {
    const auto list = chunk("LIST", text(std::string("INFOISFT\x03\0\0\0abc", 15)));
    chunks.insert(chunks.end(), list.begin(), list.end());
  }

  uint32_t riff_size = static_cast<uint32_t>(4 + chunks.size());
  if (sizes == 1) riff_size = 0xFFFFFFFFu;
  if (sizes == 2) riff_size = static_cast<uint32_t>(w.audio_offset - 8 + data_size);
  if (sizes == 3) riff_size = 0;
  w.file = {'R', 'I', 'F', 'F'};
  put_le(w.file, riff_size, 4);
  w.file.insert(w.file.end(), {'W', 'A', 'V', 'E'});
  w.file.insert(w.file.end(), chunks.begin(), chunks.end());
  if (layout & 128) w.file.insert(w.file.end(), {0x00, 0x4A, 0x55, 0x4E, 0x4B});
  return w;
}

}  // namespace vizezu::fuzz
