// The memory ceiling end to end: whatever a file claims, the program's peak resident
// memory stays under its budget, and a crafted file costs no more than real audio of
// the shape it states. Peaks are the kernel's account of the finished process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/memory_limit.h"
#include "fixtures.h"
#include "format/crc32.h"
#include "program.h"

namespace vizezu {
namespace {

using namespace app;

namespace fs = std::filesystem;
using testing::Outcome;
using testing::TempDir;
using Bytes = std::vector<uint8_t>;

// AddressSanitizer's shadow memory and quarantine are part of the resident set, so peaks
// are not checked under it.
constexpr bool RSS_IS_MEANINGFUL = !testing::ADDRESS_SANITIZER;

constexpr long MiB = 1024;  // in KiB, as peaks are given

// Writes bytes to a file.
void put(std::ofstream& out, const Bytes& bytes) {
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A WAV header stating data_size bytes of mono 16-bit samples at rate; the samples that
// follow are the caller's.
void write_wav_header(std::ofstream& out, uint32_t rate, uint32_t data_size) {
  put(out, testing::wave_header(1, rate, 16, data_size));
}

// One frame of mono 16-bit samples whose payload is `bytes` zero bytes with a matching
// CRC-32: after the first few codes each zero bit is one sample, so the frame may claim
// eight samples per byte.
void write_zero_payload_stream(const fs::path& path, uint32_t bytes) {
  std::ofstream out(path, std::ios::binary);
  Bytes header{'Z', 'A', 'F', 1};
  testing::put_le(header, 1, 2);
  testing::put_le(header, 16, 2);
  testing::put_le(header, 4000000000u, 4);  // one frame holds everything
  testing::put_le(header, 8 * bytes - 200, 4);
  testing::put_le(header, crc32_extend_zeros(0, bytes), 4);
  testing::put_le(header, bytes, 4);
  put(out, header);
  const std::vector<char> zeros(1 << 20, 0);
  for (uint32_t left = bytes; left > 0;) {
    const uint32_t n = std::min<uint32_t>(left, static_cast<uint32_t>(zeros.size()));
    out.write(zeros.data(), n);
    left -= n;
  }
}

// Mono 16-bit noise at rate, `samples` of them.
void write_noise_wav(const fs::path& path, uint32_t rate, uint32_t samples) {
  std::ofstream out(path, std::ios::binary);
  write_wav_header(out, rate, 2 * samples);
  const auto noise = testing::random_row(samples, -32768, 32767, 11);
  std::vector<char> pcm(2 * std::size_t{samples});
  for (std::size_t i = 0; i < noise.size(); ++i) {
    pcm[2 * i] = static_cast<char>(noise[i]);
    pcm[2 * i + 1] = static_cast<char>(noise[i] >> 8);
  }
  out.write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
}

// Writes a 16-bit WAV file of `channels` rows, row k made by row(k).
template <class Row>
void write_recording(const fs::path& path, uint32_t rate, uint16_t channels, Row row) {
  std::vector<std::vector<int32_t>> rows;
  for (uint32_t k = 0; k < channels; ++k) rows.push_back(row(k));
  std::ofstream out(path, std::ios::binary);
  put(out, testing::wave_file(channels, rate, 16, testing::interleave(rows)));
}

struct Measured : Outcome {
  long peak_kib = 0;  // the program's largest resident set
};

// Runs the program in dir, with the memory limit variable set to limit unless it is
// empty, through the launcher that measures its peak.
Measured run_with_limit(const fs::path& dir, const std::vector<std::string>& args,
                        const std::string& limit = "") {
  std::map<std::string, std::string> environment;
  if (!limit.empty()) environment[MEMORY_LIMIT_VARIABLE] = limit;
  TempDir report_dir;
  const std::string report = (report_dir.path() / "peak").string();
  testing::Started started =
      testing::start_program(dir, args, {}, environment, VIZEZU_PEAK, {report});
  Measured m;
  static_cast<Outcome&>(m) = testing::finish_program(started);
  std::ifstream(report) >> m.peak_kib;
  return m;
}

// A run that must have succeeded within limit_kib of resident memory, where that is
// measured.
void expect_done_within(const Measured& m, long limit_kib) {
  EXPECT_EQ(m.status, 0) << m.out;
  if (RSS_IS_MEANINGFUL) {
    EXPECT_LE(m.peak_kib, limit_kib);
  }
}

const std::string MEMORY_ERROR = "\nerror: insufficient memory available\n\n";

TEST(MemoryLimit, SizesTheVariableTakes) {
  struct Case {
    std::string text;
    std::optional<uint64_t> bytes;
  };
  const Case cases[] = {
      {"0", 0},
      {"1048576", 1048576},
      {"512M", 512u << 20},
      {"512m", 512u << 20},
      {"2G", uint64_t{2} << 30},
      {"2GiB", uint64_t{2} << 30},
      {"2gb", uint64_t{2} << 30},
      {"64K", 64 << 10},
      {"1T", uint64_t{1} << 40},
      {"16777215T", uint64_t{16777215} << 40},
      {"16777216T", std::nullopt},  // past 64 bits
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"-1", std::nullopt},
      {"1.5G", std::nullopt},
      {"12X", std::nullopt},
      {"1 G", std::nullopt},
      {"1GG", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_size(c.text), c.bytes) << '"' << c.text << '"';

  EXPECT_EQ(default_memory_limit(0), uint64_t{1} << 30);  // the host does not say
  EXPECT_EQ(default_memory_limit(uint64_t{2} << 30), uint64_t{512} << 20);
  EXPECT_EQ(default_memory_limit(uint64_t{24} << 30), uint64_t{1} << 30);
}

TEST(MemoryLimit, AValueThatIsNoSizeRefusesTheRun) {
  TempDir dir;
  write_noise_wav(dir.path() / "a.wav", 8000, 1000);
  const Measured r = run_with_limit(dir.path(), {"-e", "a.wav"}, "lots");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("error: memory limit is not a size lots\n\n")) << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "a.zaf"));
}

// A frame of 4M samples needs about 100 MB to encode and decode: refused with the memory
// error under a 64 MiB budget, before its buffers are allocated, and converted under the
// default.
TEST(MemoryLimit, AFrameBeyondTheBudgetIsTheMemoryErrorAndLeavesNothing) {
  TempDir dir;
  write_noise_wav(dir.path() / "one.wav", 4000000000u, 1 << 22);
  const Measured small = run_with_limit(dir.path(), {"-e", "one.wav"}, "64M");
  EXPECT_EQ(small.status, 1);
  EXPECT_TRUE(small.out.ends_with(MEMORY_ERROR)) << small.out;
  EXPECT_FALSE(fs::exists(dir.path() / "one.zaf"));
  if (RSS_IS_MEANINGFUL) {
    EXPECT_LT(small.peak_kib, 16 * MiB);
  }

  const Measured encoded = run_with_limit(dir.path(), {"-e", "one.wav"});
  ASSERT_EQ(encoded.status, 0) << encoded.out;
  const Measured refused = run_with_limit(dir.path(), {"-d", "one.zaf", "out"}, "64M");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.out.ends_with(MEMORY_ERROR)) << refused.out;
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
  if (RSS_IS_MEANINGFUL) {
    EXPECT_LT(refused.peak_kib, 16 * MiB);
  }
}

// Crafted streams of 1, 16 and 64 MB, each one frame of zeros claiming eight samples per
// byte, against real audio of the shape they state. The 1 MB one fits the budget and
// costs no more than real audio of its shape; the others state frames beyond the budget
// and are refused before their payloads are read.
TEST(MemoryLimit, CraftedStreamsCostNoMoreThanRealAudioOfTheirShape) {
  TempDir dir;
  const fs::path d = dir.path();
  const std::string limit = "512M";
  write_noise_wav(d / "real.wav", 4000000000u, 8u << 20);  // the 1 MB stream's shape
  ASSERT_EQ(run_with_limit(d, {"-s", "-e", "real.wav"}).status, 0);
  const Measured real = run_with_limit(d, {"-s", "-d", "real.zaf", "real_out"}, limit);
  ASSERT_EQ(real.status, 0) << real.out;

  for (const uint32_t megabytes : {1u, 16u, 64u}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    const std::string name = "crafted" + std::to_string(megabytes) + ".zaf";
    write_zero_payload_stream(d / name, megabytes << 20);
    const Measured r = run_with_limit(d, {"-d", name, "out"}, limit);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(d / "out" / ("crafted" + std::to_string(megabytes) + ".wav")));
    if (megabytes == 1) {
      // Its codes end 200 bits before its payload does.
      EXPECT_TRUE(r.out.ends_with("error: not compatible file format " + name + "\n\n")) << r.out;
      if (RSS_IS_MEANINGFUL) {
        EXPECT_LE(r.peak_kib, real.peak_kib + 64 * MiB);
      }
    } else {
      EXPECT_TRUE(r.out.ends_with(MEMORY_ERROR)) << r.out;
      if (RSS_IS_MEANINGFUL) {
        EXPECT_LT(r.peak_kib, 16 * MiB);
      }
    }
    if (RSS_IS_MEANINGFUL) {
      EXPECT_LE(r.peak_kib, 512 * MiB);
    }
    fs::remove(d / name);
  }
}

// WAVs that state more samples than they hold (a placeholder size, a file cut short)
// are coded to the end of the file, and cost what they hold, however large the frame
// they state.
TEST(MemoryLimit, WavsThatStateMoreThanTheyHold) {
  TempDir dir;
  const fs::path d = dir.path();
  for (const uint32_t rate : {4000000000u, 44100u}) {
    SCOPED_TRACE(rate);
    {
      std::ofstream out(d / "liar.wav", std::ios::binary);
      write_wav_header(out, rate, 0x7FFFFFF0u);
      const auto noise = testing::random_row(8 << 20, -128, 127, 3);
      for (const int32_t v : noise) out.put(static_cast<char>(v));
    }
    const Measured r = run_with_limit(d, {"-s", "-e", "liar.wav"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(d / "liar.zaf"));
    if (RSS_IS_MEANINGFUL) {
      // One frame of all 8 Mi samples at the huge rate, frames of a second at 44100 Hz.
      EXPECT_LT(r.peak_kib, (rate == 44100u ? 32 : 192) * MiB);
    }
    fs::remove(d / "liar.zaf");
  }
}

// Six channels at 384 kHz, frames of 2.4M samples: under a budget for one such frame at
// a time the output is the same as under the default, which codes several at once.
TEST(MemoryLimit, FramesInFlightShrinkToTheBudget) {
  TempDir dir;
  const fs::path d = dir.path();
  write_recording(d / "six.wav", 384000, 6,
                  [](uint32_t k) { return testing::music_row(1000000, 384000, 20000, k); });
  const Measured wide = run_with_limit(d, {"-s", "-e", "six.wav", "wide"});
  ASSERT_EQ(wide.status, 0) << wide.out;
  expect_done_within(run_with_limit(d, {"-s", "-e", "six.wav", "narrow"}, "40M"), 40 * MiB);
  EXPECT_EQ(testing::tree(d / "narrow"), testing::tree(d / "wide"));
  expect_done_within(run_with_limit(d, {"-s", "-d", "narrow/six.zaf", "back"}, "40M"), 40 * MiB);
  EXPECT_EQ(testing::tree(d / "back")["six.wav"], testing::tree(d)["six.wav"]);
}

// The second stream version's frames take several times the memory of the first's (its
// filters' windows run the length of the frame): under a budget for one at a time the
// output is the same as under the default, and under less, the memory error, with
// nothing written.
TEST(MemoryLimit, ExtraCompressionFramesShrinkToTheBudget) {
  TempDir dir;
  const fs::path d = dir.path();
  write_recording(d / "six.wav", 384000, 6,
                  [](uint32_t k) { return testing::music_row(500000, 384000, 20000, k); });
  ASSERT_EQ(run_with_limit(d, {"-s", "-x", "six.wav", "wide"}).status, 0);
  expect_done_within(run_with_limit(d, {"-s", "-x", "six.wav", "narrow"}, "96M"), 96 * MiB);
  EXPECT_EQ(testing::tree(d / "narrow"), testing::tree(d / "wide"));
  expect_done_within(run_with_limit(d, {"-s", "-d", "narrow/six.zaf", "back"}, "96M"), 96 * MiB);
  EXPECT_EQ(testing::tree(d / "back")["six.wav"], testing::tree(d)["six.wav"]);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-x", "six.wav", "small"}, {"-d", "wide/six.zaf", "small"}}) {
    const Measured small = run_with_limit(d, args, "48M");
    EXPECT_EQ(small.status, 1);
    EXPECT_TRUE(small.out.ends_with(MEMORY_ERROR)) << small.out;
    EXPECT_TRUE(fs::is_empty(d / "small"));
  }
}

// The largest shape the default must take: 32 channels at 384 kHz.
TEST(MemoryLimit, ThirtyTwoChannelsAt384kHzConvertUnderTheDefault) {
  TempDir dir;
  const fs::path d = dir.path();
  write_recording(d / "many.wav", 384000, 32,
                  [](uint32_t k) { return testing::random_row(450000, -3000, 3000, k); });
  expect_done_within(run_with_limit(d, {"-s", "-e", "many.wav", "enc"}), 1024 * MiB);
  expect_done_within(run_with_limit(d, {"-s", "-d", "enc/many.zaf", "dec"}), 1024 * MiB);
  EXPECT_EQ(testing::tree(d / "dec")["many.wav"], testing::tree(d)["many.wav"]);
}

}  // namespace
// Chunks of tens of MB around the audio (cover art, padding) cost one buffer: the
// encoder reads them again from the file when it writes the checksum block, the decoder
// copies them through, and -t reads them once to check them.
TEST(MemoryLimit, LargeChunksAroundTheAudioCostOneBuffer) {
  TempDir dir;
  const fs::path d = dir.path();
  constexpr uint32_t chunk_bytes = 48u << 20;
  const auto samples = testing::random_row(50000, -32768, 32767, 5);
  Bytes pcm;
  for (const int32_t v : samples) testing::put_le(pcm, static_cast<uint32_t>(v), 2);
  Bytes fmt{'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0};
  testing::put_le(fmt, 44100, 4);
  testing::put_le(fmt, 88200, 4);
  testing::put_le(fmt, 2, 2);
  testing::put_le(fmt, 16, 2);
  Bytes data{'d', 'a', 't', 'a'};
  testing::put_le(data, static_cast<uint32_t>(pcm.size()), 4);
  auto chunk_header = [](const char* id, uint32_t size) {
    Bytes h(id, id + 4);
    testing::put_le(h, size, 4);
    return h;
  };
  Bytes riff{'R', 'I', 'F', 'F'};
  testing::put_le(
      riff,
      static_cast<uint32_t>(4 + fmt.size() + 2 * (8 + chunk_bytes) + data.size() + pcm.size()), 4);
  for (const char c : std::string("WAVE")) riff.push_back(static_cast<uint8_t>(c));
  {
    std::ofstream out(d / "art.wav", std::ios::binary);
    put(out, riff);
    put(out, fmt);
    put(out, chunk_header("JUNK", chunk_bytes));
    out.seekp(chunk_bytes, std::ios::cur);  // a hole: read back as zeros, stored as none
    put(out, data);
    put(out, pcm);
    put(out, chunk_header("LIST", chunk_bytes));
    out.seekp(chunk_bytes - 1, std::ios::cur);
    out.put('\x7F');
  }
  const long limit = 24 * MiB;
  expect_done_within(run_with_limit(d, {"-s", "-e", "art.wav", "zaf"}), limit);
  expect_done_within(run_with_limit(d, {"-s", "-t", "zaf/art.zaf"}), limit);
  expect_done_within(run_with_limit(d, {"-s", "-d", "zaf/art.zaf", "back"}), limit);
  std::ifstream original(d / "art.wav", std::ios::binary);
  std::ifstream restored(d / "back" / "art.wav", std::ios::binary);
  EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(original), {},
                         std::istreambuf_iterator<char>(restored), {}));
}

}  // namespace vizezu
