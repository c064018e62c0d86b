// What the tests and the fuzz targets build on: generated signals (rows of signed 32-bit
// values of known shapes), the one WAV writer, the one walker over a stream's frames,
// and C files closed when they go out of scope.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#endif

namespace vizezu::testing {

// Whether this build runs under AddressSanitizer, whose memory shows in a process's
// address space and resident set.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool ADDRESS_SANITIZER = true;
#else
inline constexpr bool ADDRESS_SANITIZER = false;
#endif
#else
inline constexpr bool ADDRESS_SANITIZER = false;
#endif

inline std::vector<int32_t> random_row(std::size_t n, int32_t lo, int32_t hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> dist(lo, hi);
  std::vector<int32_t> row(n);
  for (auto& v : row) v = dist(rng);
  return row;
}

inline std::vector<int32_t> full_range_row(std::size_t n, uint32_t seed) {
  return random_row(n, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                    seed);
}

inline std::vector<int32_t> square_row(std::size_t n, std::size_t half_period, int32_t lo,
                                       int32_t hi) {
  std::vector<int32_t> row(n);
  for (std::size_t i = 0; i < n; ++i) row[i] = (i / half_period) % 2 ? lo : hi;
  return row;
}

// Sum of sines with a slow envelope and a little noise: sounds like an instrument more
// than any synthetic test tone does, so the filters adapt as they would on music.
inline std::vector<int32_t> music_row(std::size_t n, double rate, int32_t peak, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, peak / 400.0);
  std::vector<int32_t> row(n);
  const double pi = 3.14159265358979323846;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double envelope = 0.55 + 0.45 * std::sin(2 * pi * 0.7 * t);
    const double tone = 0.5 * std::sin(2 * pi * 220.0 * t) + 0.3 * std::sin(2 * pi * 330.5 * t) +
                        0.15 * std::sin(2 * pi * 1761.0 * t);
    double v = peak * 0.95 * envelope * tone + noise(rng);
    if (v > peak - 1) v = peak - 1;
    if (v < -peak) v = -peak;
    row[i] = static_cast<int32_t>(std::lround(v));
  }
  return row;
}

// Interleaved audio for the pinned streams: per channel a sawtooth with a little noise
// from a linear congruential generator, and the extreme values at fixed places. 24-bit
// audio is the 16-bit shape 256 times louder, with more noise.
inline std::vector<int32_t> vector_audio(uint32_t frames, uint32_t channels, uint32_t bits) {
  uint32_t state = 1;
  std::vector<int32_t> out;
  const int32_t peak = bits == 8 ? 128 : bits == 24 ? 8388608 : 32768;
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint32_t k = 0; k < channels; ++k) {
      state = state * 1664525u + 1013904223u;
      int32_t v;
      if (i % 97 == 1) {
        v = -peak;
      } else if (i % 97 == 2) {
        v = peak - 1;
      } else {
        const auto saw = static_cast<int32_t>((i * (k + 3) * 7) % 200) - 100;
        v = bits == 8    ? saw + static_cast<int32_t>(state >> 27) - 16
            : bits == 24 ? saw * 76800 + static_cast<int32_t>(state >> 12) - 524288
                         : saw * 300 + static_cast<int32_t>(state >> 20) - 2048;
      }
      out.push_back(v);
    }
  }
  return out;
}

struct NamedRow {
  std::string name;
  std::vector<int32_t> row;
};

// The shapes every codec round trip runs over.
inline std::vector<NamedRow> codec_rows() {
  return {
      {"empty", {}},
      {"silence", std::vector<int32_t>(5000, 0)},
      {"full_range_wrapping", full_range_row(3000, 1)},
      {"square_16bit", square_row(6000, 37, -32768, 32767)},
      {"alternating_extremes_16bit", square_row(3000, 1, -32768, 32767)},
      {"alternating_extremes_32bit", square_row(2000, 1, std::numeric_limits<int32_t>::min(),
                                                std::numeric_limits<int32_t>::max())},
      {"noise_8bit", random_row(4100, -128, 127, 2)},
      {"music_crossing_window_copy", music_row(20000, 44100, 32768, 3)},
  };
}

// Appends the low `bytes` bytes of value, least significant first.
inline void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One sample frame after another, channel 0 first, from rows of equal length.
inline std::vector<int32_t> interleave(const std::vector<std::vector<int32_t>>& rows) {
  std::vector<int32_t> out;
  for (std::size_t i = 0; !rows.empty() && i < rows[0].size(); ++i) {
    for (const auto& row : rows) out.push_back(row[i]);
  }
  return out;
}

// The canonical 44-byte WAV header stating data_size bytes of samples, built byte by
// byte, independently of the code under test; products modulo 2^32. bits as a stream
// states them: 0x120 for 32-bit floats (format 3).
inline std::vector<uint8_t> wave_header(uint16_t channels, uint32_t rate, uint16_t bits,
                                        uint32_t data_size) {
  const uint32_t tag = bits & 0x100 ? 3 : 1;
  bits &= 0xFF;
  const uint32_t bytes = bits / 8;
  std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
  put_le(out, data_size + 36, 4);
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<uint8_t>(c));
  put_le(out, 16, 4);
  put_le(out, tag, 2);
  put_le(out, channels, 2);
  put_le(out, rate, 4);
  put_le(out, rate * channels * bytes, 4);
  put_le(out, channels * bytes, 2);
  put_le(out, bits, 2);
  for (char c : std::string("data")) out.push_back(static_cast<uint8_t>(c));
  put_le(out, data_size, 4);
  return out;
}

// A canonical WAV file: the header, then the interleaved samples, an 8-bit one as
// value + 128 in one byte, a 16- or 24-bit one in two or three bytes of two's complement.
inline std::vector<uint8_t> wave_file(uint16_t channels, uint32_t rate, uint16_t bits,
                                      const std::vector<int32_t>& interleaved) {
  const uint32_t bytes = bits / 8;
  std::vector<uint8_t> out =
      wave_header(channels, rate, bits, static_cast<uint32_t>(interleaved.size() * bytes));
  for (int32_t v : interleaved) put_le(out, static_cast<uint32_t>(bits == 8 ? v + 128 : v), bytes);
  return out;
}

inline uint16_t get_le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t get_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// One frame of a compressed stream as its header states it.
struct FrameRecord {
  std::size_t offset;  // of its 8-byte header in the stream
  uint32_t crc;
  uint32_t byte_count;  // of its payload
  std::size_t end() const { return offset + 8 + byte_count; }
};

// The frames of a stream, walked from the 16-byte stream header by the byte counts
// their headers state, as many as the header's sample count calls for (frames of
// floor((512 rate + 245) / 490) samples), up to the first that the stream does not hold
// whole.
inline std::vector<FrameRecord> frames_of(const std::vector<uint8_t>& stream) {
  std::vector<FrameRecord> frames;
  if (stream.size() < 16) return frames;
  const uint64_t length = (512 * uint64_t{get_le32(&stream[8])} + 245) / 490;
  const uint64_t samples = get_le32(&stream[12]);
  const uint64_t count = length == 0 ? 0 : (samples + length - 1) / length;
  for (std::size_t at = 16; frames.size() < count && at + 8 <= stream.size();) {
    const FrameRecord f{at, get_le32(&stream[at]), get_le32(&stream[at + 4])};
    if (f.end() > stream.size()) break;
    frames.push_back(f);
    at = f.end();
  }
  return frames;
}

// Where a stream's frames end: its checksum block, if any, starts there.
inline std::size_t frames_end(const std::vector<uint8_t>& stream) {
  const std::vector<FrameRecord> frames = frames_of(stream);
  return frames.empty() ? std::min<std::size_t>(16, stream.size()) : frames.back().end();
}

// A stream without its checksum block, as the streams written before the block were.
inline std::vector<uint8_t> without_block(const std::vector<uint8_t>& stream) {
  return {stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(frames_end(stream))};
}

// A change to a canonical WAV file's header that the encoder refuses.
struct HeaderDefect {
  std::string name;
  void (*apply)(std::vector<uint8_t>& file);
};

inline void set_le(std::vector<uint8_t>& file, std::size_t offset, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) file[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline std::vector<HeaderDefect> header_defects() {
  using File = std::vector<uint8_t>;
  return {
      {"riff_id", [](File& f) { f[3] = 'X'; }},
      {"wave_id", [](File& f) { f[11] = 'F'; }},
      {"fmt_id", [](File& f) { f[12] = 'F'; }},
      {"data_id", [](File& f) { set_le(f, 36, 0x74636166, 4); }},  // "fact"
      {"format_tag_3", [](File& f) { set_le(f, 20, 3, 2); }},
      {"channels_0", [](File& f) { set_le(f, 22, 0, 2); }},
      {"bits_40", [](File& f) { set_le(f, 34, 40, 2); }},
      {"bits_12", [](File& f) { set_le(f, 34, 12, 2); }},
  };
}

// The byte vectors one after the other.
template <class... More>
std::vector<uint8_t> concat(std::vector<uint8_t> first, const More&... more) {
  (first.insert(first.end(), more.begin(), more.end()), ...);
  return first;
}

// A RIFF chunk: its identifier, size and bytes, and the pad byte after an odd size.
inline std::vector<uint8_t> chunk(const std::string& id, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out(id.begin(), id.end());
  put_le(out, static_cast<uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) out.push_back(0);
  return out;
}

// A "fmt " chunk body: format 1 in 16 bytes, with `extra` bytes of extension (cbSize
// and what follows) when extra > 0.
inline std::vector<uint8_t> fmt_body(uint16_t channels, uint32_t rate, uint16_t bits,
                                     uint16_t tag = 1, std::size_t extra = 0) {
  std::vector<uint8_t> out;
  put_le(out, tag, 2);
  put_le(out, channels, 2);
  put_le(out, rate, 4);
  put_le(out, rate * channels * (bits / 8), 4);
  put_le(out, channels * (bits / 8), 2);
  put_le(out, bits, 2);
  if (extra > 0) {
    put_le(out, static_cast<uint32_t>(extra - 2), 2);
    out.resize(out.size() + extra - 2, 0);
  }
  return out;
}

// WAVE_FORMAT_EXTENSIBLE's body, with a sub-format GUID whose first two bytes are
// `sub_format` (1 for PCM, 3 for float) and valid bits as given.
inline std::vector<uint8_t> extensible_body(uint16_t channels, uint32_t rate, uint16_t bits,
                                            uint16_t valid_bits, uint16_t sub_format = 1) {
  std::vector<uint8_t> out = fmt_body(channels, rate, bits, 0xFFFE);
  put_le(out, 22, 2);
  put_le(out, valid_bits, 2);
  put_le(out, 0x3F, 4);  // channel mask
  put_le(out, sub_format, 2);
  for (uint8_t b :
       {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) {
    out.push_back(b);
  }
  return out;
}

// "RIFF", the size of what follows, "WAVE", then the chunks; riff_size overrides the
// size when given.
inline std::vector<uint8_t> riff(const std::vector<std::vector<uint8_t>>& chunks,
                                 std::optional<uint32_t> riff_size = std::nullopt) {
  std::vector<uint8_t> body{'W', 'A', 'V', 'E'};
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
  put_le(out, riff_size.value_or(static_cast<uint32_t>(body.size())), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// An anonymous temporary file, removed when closed. On Windows the C runtime's tmpfile
// makes its files in the root of the drive under names counted per process, so that test
// processes running side by side take each other's names and get none: there the file
// is made in the temporary directory under a name of this process's own.
inline File temporary_file() {
#ifdef _WIN32
  static std::atomic<unsigned> counter{0};
  const char* directory = std::getenv("TEMP");
  if (directory == nullptr) directory = std::getenv("TMP");
  if (directory == nullptr) return File(std::tmpfile());
  const std::string name = std::string(directory) + "\\vizezu-test-" + std::to_string(_getpid()) +
                           "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
  // T: kept in memory where it can be; D: removed when closed.
  return File(std::fopen(name.c_str(), "w+bTD"));
#else
  return File(std::tmpfile());
#endif
}

// An anonymous temporary file holding bytes, positioned at its start.
inline File file_holding(const std::vector<uint8_t>& bytes) {
  File f(temporary_file());
  if (f && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  if (f) std::rewind(f.get());
  return f;
}

// A stream on which every write fails: the full device, or on Windows, which has none,
// the null device opened for reading only.
inline File unwritable_file() {
#ifdef _WIN32
  return File(std::fopen("NUL", "rb"));
#else
  return File(std::fopen("/dev/full", "wb"));
#endif
}

// Everything a file holds, from its start.
inline std::vector<uint8_t> contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::vector<uint8_t> bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  return bytes;
}

}  // namespace vizezu::testing
