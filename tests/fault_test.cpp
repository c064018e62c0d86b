// Hostile conditions: a full output device, inputs that cannot be read, a memory limit
// below what a frame needs, and damaged streams. The program must end each with its one
// error message and exit status 1, never with a crash.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/errors.h"
#include "fixtures.h"
#include "format/failure.h"
#include "program.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {
namespace {

using namespace app;

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// ASan reserves far more address space than any `ulimit -v` that would starve a frame.
using testing::ADDRESS_SANITIZER;

// Music-like stereo: `per_channel` sample frames.
Bytes stereo_music(uint32_t rate, std::size_t per_channel) {
  const auto left = testing::music_row(per_channel, rate, 32768, 1);
  const auto right = testing::music_row(per_channel, rate, 20000, 2);
  std::vector<int32_t> samples;
  for (std::size_t i = 0; i < per_channel; ++i) {
    samples.push_back(left[i]);
    samples.push_back(right[i]);
  }
  return testing::wave_file(2, rate, 16, samples);
}

ConvertOptions quiet(unsigned threads = 1) {
  ConvertOptions o;
  o.threads = threads;
  return o;
}

// A mono 16-bit stream of one frame whose payload is `payload_bytes` zero bytes: after
// the first few codes each zero bit is one sample, so the frame states eight samples per
// payload byte, with a CRC-32 that matches.
Bytes zero_payload_stream(uint32_t payload_bytes) {
  Bytes b{'Z', 'A', 'F', 1};
  testing::put_le(b, 1, 2);
  testing::put_le(b, 16, 2);
  testing::put_le(b, 4000000000u, 4);  // one frame holds everything
  testing::put_le(b, 8 * payload_bytes - 200, 4);
  const Bytes payload(payload_bytes, 0);
  // The CRC-32 of the zero bytes, computed the plain way.
  uint32_t crc = 0xFFFFFFFFu;
  for (const uint8_t byte : payload) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  testing::put_le(b, ~crc, 4);
  testing::put_le(b, payload_bytes, 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// ---- End to end through the program.

using testing::TempDir;

struct Run {
  std::string output;  // standard output and standard error
  int wait_status = 0;
};

// Runs the program in dir through the shell, after `limits` (shell commands such as
// "ulimit -v 65536;").
Run run_program(const fs::path& dir, const std::string& limits, const std::string& args) {
  const std::string command = "cd '" + dir.string() + "' && " + limits + " exec '" +
                              std::string(VIZEZU_BINARY) + "' " + args + " 2>&1";
  Run run;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen");
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  run.wait_status = pclose(pipe);
  return run;
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct InputFile {
  std::string name;
  Bytes bytes;              // the file's contents, or
  std::string link_to;      // a symbolic link to this path
  bool unreadable = false;  // mode 000
};

InputFile file(const std::string& name, const Bytes& bytes) {
  return {name, bytes, "", false};
}
InputFile symlink_to(const std::string& name, const std::string& target) {
  return {name, {}, target, false};
}
InputFile unreadable(const std::string& name, const Bytes& bytes) {
  return {name, bytes, "", true};
}

enum Needs { ANYWHERE, NO_ADDRESS_SANITIZER, NOT_ROOT };

struct ProgramCase {
  std::string name;
  std::vector<InputFile> files;
  std::string args;
  std::string limits;  // shell commands run before the program
  Needs needs;
  int status;
  std::string output_ends_with;
  std::optional<std::pair<std::string, Bytes>> output_file;  // what it must hold afterwards
  std::string output_lacks = {};                             // a text the output must not hold
};

// Test names and failure reports show a case by its name.
void PrintTo(const ProgramCase& c, std::ostream* os) {
  *os << c.name;
}

ProgramCase fails(const std::string& name, std::vector<InputFile> files, const std::string& args,
                  const std::string& message, const std::string& limits = "",
                  Needs needs = ANYWHERE) {
  return {name, std::move(files), args, limits, needs, 1, message, std::nullopt};
}

// The same, and the file `kept.first` must hold `kept.second` afterwards: an older output
// that the failure leaves as it was.
ProgramCase fails_keeping(const std::string& name, std::vector<InputFile> files,
                          const std::string& args, const std::string& message,
                          const std::string& limits, std::pair<std::string, Bytes> kept) {
  ProgramCase c = fails(name, std::move(files), args, message, limits);
  c.output_file = std::move(kept);
  return c;
}

std::string write_error(const std::string& name) {
  return "\nerror: can't write to file " + name + "\n\n";
}
std::string read_error(const std::string& name) {
  return "\nerror: can't read from file " + name + "\n\n";
}
const std::string MEMORY_ERROR = "\nerror: insufficient memory available\n\n";

// Enough for the program and a frame of a second of stereo, far too little for a frame
// of tens of megabytes.
const std::string MEMORY_LIMIT = "ulimit -v 65536;";

// 8 KiB, far less than the outputs of the large files.
const std::string FILE_SIZE_LIMIT = "ulimit -f 16;";

std::vector<ProgramCase> program_cases() {
  const Bytes small_wav = stereo_music(8000, 3000);
  // Larger than any output buffering, so that writes fail inside the conversion.
  const Bytes large_wav = stereo_music(8000, 100000);
  const Bytes stream = encode_memory(small_wav, quiet());
  const Bytes large_stream = encode_memory(large_wav, quiet());
  const Bytes truncated(stream.begin(), stream.begin() + 16 + 5);
  Bytes damaged = stream;
  damaged[16 + 8 + 3] ^= 0x10;
  Bytes damaged_at_end = large_stream;
  damaged_at_end[testing::frames_end(large_stream) - 10] ^= 0x10;
  // One frame of 4M samples: rows, filter state and PCM come to far over the limit.
  const Bytes huge_frame_wav =
      testing::wave_file(1, 4000000000u, 16, std::vector<int32_t>(1 << 22, 5));

  return {
      fails("EncodeToFullDevice", {file("x.wav", small_wav), symlink_to("x.zaf", "/dev/full")},
            "-e x.wav", write_error("x.zaf")),
      fails("EncodeLargeToFullDevice", {file("x.wav", large_wav), symlink_to("x.zaf", "/dev/full")},
            "-e x.wav", write_error("x.zaf")),
      fails("DecodeToFullDevice", {file("y.zaf", stream), symlink_to("y.wav", "/dev/full")},
            "-d y.zaf", write_error("y.wav")),
      // Opens, but every read fails (address 0 is never mapped).
      fails("EncodeInputThatCannotBeRead", {symlink_to("x.wav", "/proc/self/mem")}, "-e x.wav",
            read_error("x.wav")),
      fails("DecodeInputThatCannotBeRead", {symlink_to("y.zaf", "/proc/self/mem")}, "-d y.zaf",
            read_error("y.zaf")),
      fails("EncodeInputWithoutPermission", {unreadable("x.wav", small_wav)}, "-e x.wav",
            "error: can't open file x.wav\n\n", "", NOT_ROOT),
      fails("DecodeStreamCutInFrameHeader", {file("y.zaf", truncated)}, "-d y.zaf",
            read_error("y.zaf")),
      fails("DecodeDamagedPayload", {file("y.zaf", damaged)}, "-d y.zaf",
            "error: not compatible file format y.zaf\n\n"),
      // Restoring next to the original: the damage in the last frame is found after the
      // others were written, and the original stays as it was.
      {"DecodeDamagedNextToItsOriginal",
       {file("song.wav", large_wav), file("song.zaf", damaged_at_end)},
       "-d song.zaf",
       "",
       ANYWHERE,
       1,
       "error: not compatible file format song.zaf\n\n",
       std::make_pair("song.wav", large_wav)},
      // A file size limit fails the write where a full disk would (SIGXFSZ is ignored);
      // an older output of that name stays. The shell counts 512-byte blocks.
      fails("EncodeBeyondFileSizeLimit", {file("x.wav", large_wav)}, "-e x.wav",
            write_error("x.zaf"), FILE_SIZE_LIMIT),
      fails_keeping("EncodeBeyondFileSizeLimitOverAnOlderOutput",
                    {file("x.wav", large_wav), file("x.zaf", stream)}, "-e x.wav",
                    write_error("x.zaf"), FILE_SIZE_LIMIT, {"x.zaf", stream}),
      // The first write that fails stops the run: the frames after it are not decoded.
      [&] {
        ProgramCase c =
            fails_keeping("DecodeBeyondFileSizeLimitOverAnOlderOutput",
                          {file("y.zaf", large_stream), file("y.wav", small_wav)}, "-d y.zaf",
                          write_error("y.wav"), FILE_SIZE_LIMIT, {"y.wav", small_wav});
        c.output_lacks = "100 % complete";
        return c;
      }(),
      {"EncodeUnderMemoryLimit",
       {file("x.wav", small_wav)},
       "-e x.wav",
       MEMORY_LIMIT,
       NO_ADDRESS_SANITIZER,
       0,
       "\n\n",
       std::make_pair("x.zaf", stream)},
      fails("EncodeFrameBeyondMemoryLimit", {file("x.wav", huge_frame_wav)}, "-e x.wav",
            MEMORY_ERROR, MEMORY_LIMIT, NO_ADDRESS_SANITIZER),
      fails("DecodeFrameBeyondMemoryLimit", {file("y.zaf", zero_payload_stream(2 << 20))},
            "-d y.zaf", MEMORY_ERROR, MEMORY_LIMIT, NO_ADDRESS_SANITIZER),
  };
}

void run_case(const ProgramCase& c) {
  if (c.needs == NO_ADDRESS_SANITIZER && ADDRESS_SANITIZER) {
    GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
  }
  if (c.needs == NOT_ROOT && geteuid() == 0) {
    GTEST_SKIP() << "root reads a file whatever its mode says";
  }
  TempDir dir;
  for (const InputFile& f : c.files) {
    const fs::path path = dir.path() / f.name;
    if (!f.link_to.empty()) {
      fs::create_symlink(f.link_to, path);
    } else {
      write_file(path, f.bytes);
      if (f.unreadable) fs::permissions(path, fs::perms::none);
    }
  }
  const auto before = testing::tree(dir.path());
  const Run run = run_program(dir.path(), c.limits, c.args);
  ASSERT_TRUE(WIFEXITED(run.wait_status))
      << "ended by signal " << WTERMSIG(run.wait_status) << ":\n"
      << run.output;
  EXPECT_EQ(WEXITSTATUS(run.wait_status), c.status) << run.output;
  EXPECT_TRUE(run.output.ends_with(c.output_ends_with)) << run.output;
  if (c.output_file) {
    EXPECT_EQ(read_file(dir.path() / c.output_file->first), c.output_file->second);
  }
  if (!c.output_lacks.empty()) {
    EXPECT_EQ(run.output.find(c.output_lacks), std::string::npos) << run.output;
  }
  // A failed run leaves nothing behind: no output, no temporary, older files unchanged;
  // and its result line never says "done".
  if (c.status != 0) {
    EXPECT_EQ(run.output.find("done, ratio"), std::string::npos) << run.output;
    EXPECT_EQ(testing::tree(dir.path()), before);
  }
  EXPECT_EQ(testing::temporaries(dir.path()).size(), 0u);
}

class ProgramFault : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramFault, EndsWithItsMessage) {
  run_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramFault, ::testing::ValuesIn(program_cases()),
                         [](const auto& info) { return info.param.name; });

// Worker threads whose stacks cannot be mapped (each would take the 4 GB stack limit out
// of a 2 GB address space) do not end the program: the frames are coded on the calling
// thread, into the same stream.
TEST(ProgramFaultThreads, WorkerThreadsThatCannotStart) {
  const Bytes small_wav = stereo_music(8000, 3000);
  run_case({"WorkerThreadsThatCannotStart",
            {file("x.wav", small_wav)},
            "-e x.wav",
            "ulimit -s 4000000; ulimit -v 2000000;",
            NO_ADDRESS_SANITIZER,
            0,
            "\n\n",
            std::make_pair("x.zaf", encode_memory(small_wav, quiet()))});
}

// ---- In process, over every cut and every flipped bit of small streams.

using testing::FrameRecord;
using testing::frames_of;

// Decodes, keeping what was written; the code of the failure, or nothing on success.
std::optional<ErrorCode> decode_into(const Bytes& stream, Bytes& out, unsigned threads) {
  try {
    decode_memory(stream, out, quiet(threads));
  } catch (const ConversionError& e) {
    return error_code(e.failure);
  }
  return std::nullopt;
}

// Stereo at 100 Hz: frames of 104 samples per channel, 416 PCM bytes each.
constexpr uint32_t CUT_RATE = 100;
constexpr std::size_t FRAME_PCM_BYTES = 104 * 4;

TEST(StreamFault, EveryCutEndsInReadOrFormatErrorAfterTheWholeFramesBeforeIt) {
  const Bytes stream = encode_memory(stereo_music(CUT_RATE, 350), quiet());
  const std::vector<FrameRecord> frames = frames_of(stream);
  ASSERT_EQ(frames.size(), 4u);
  Bytes full;
  ASSERT_EQ(decode_into(stream, full, 1), std::nullopt);

  for (std::size_t cut = 0; cut < stream.size(); ++cut) {
    // What the decoder must do with the first `cut` bytes: the frame the cut falls in is
    // cut short, even where only zero bytes of its payload are missing.
    std::optional<ErrorCode> expected = ERR_READ;
    std::size_t whole_frames = 0;
    // Cut exactly behind the frames, the stream is one without its checksum block, and
    // decodes; cut inside the block, it is frames followed by bytes that are no block.
    if (cut == frames.back().end()) expected = std::nullopt;
    if (cut > frames.back().end()) expected = ERR_FORMAT;
    for (const FrameRecord& f : frames) {
      if (cut < f.end()) break;
      ++whole_frames;
    }
    const std::size_t kept = cut < 16 ? 0 : 44 + whole_frames * FRAME_PCM_BYTES;
    const Bytes expected_out(full.begin(), full.begin() + std::min(kept, full.size()));

    for (const unsigned threads : {1u, 3u}) {
      Bytes out;
      const Bytes prefix(stream.begin(), stream.begin() + cut);
      EXPECT_EQ(decode_into(prefix, out, threads), expected) << "cut " << cut;
      EXPECT_EQ(out, expected_out) << "cut " << cut << ", threads " << threads;
    }
  }
}

TEST(StreamFault, EverySingleBitFlipInACrcOrPayloadIsAFormatError) {
  const Bytes stream = encode_memory(stereo_music(CUT_RATE, 150), quiet());
  const std::vector<FrameRecord> frames = frames_of(stream);
  ASSERT_EQ(frames.size(), 2u);
  Bytes full;
  ASSERT_EQ(decode_into(stream, full, 1), std::nullopt);

  for (std::size_t k = 0; k < frames.size(); ++k) {
    const Bytes expected_out(full.begin(), full.begin() + 44 + k * FRAME_PCM_BYTES);
    for (std::size_t byte = frames[k].offset; byte < frames[k].end(); ++byte) {
      if (byte >= frames[k].offset + 4 && byte < frames[k].offset + 8) continue;  // byte_count
      for (int bit = 0; bit < 8; ++bit) {
        Bytes flipped = stream;
        flipped[byte] ^= static_cast<uint8_t>(1 << bit);
        Bytes out;
        EXPECT_EQ(decode_into(flipped, out, 1), ERR_FORMAT) << "byte " << byte << " bit " << bit;
        EXPECT_EQ(out, expected_out) << "byte " << byte << " bit " << bit;
      }
    }
  }
}

// Every single-bit flip of the stream header (after the magic) and of every frame header
// must be refused, or decode to exactly the original WAV: frame CRCs guard only payloads,
// so the headers are checked by where each frame's codes end and by the end of the
// stream. One class cannot be caught without a change of format: when all samples fit in
// one frame, the sample rate changes nothing but the WAV header's rate fields.
TEST(StreamFault, EverySingleBitFlipInAHeaderIsRefusedOrHarmless) {
  struct Shape {
    const char* name;
    Bytes wav;
    bool one_frame;
  };
  const auto mono = testing::music_row(20000, 8000, 32768, 7);
  const Shape shapes[] = {
      {"stereo 16-bit, 3 frames", stereo_music(8000, 20000), false},
      {"mono 16-bit, 3 frames", testing::wave_file(1, 8000, 16, mono), false},
      {"stereo 16-bit, 1 short frame", stereo_music(44100, 3000), true},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const Bytes stream = encode_memory(shape.wav, quiet());
    Bytes original;
    ASSERT_EQ(decode_into(stream, original, 1), std::nullopt);
    std::vector<std::size_t> header_bytes;
    for (std::size_t i = 4; i < 16; ++i) header_bytes.push_back(i);
    for (const FrameRecord& f : frames_of(stream)) {
      for (std::size_t i = 0; i < 8; ++i) header_bytes.push_back(f.offset + i);
    }
    int undetected = 0;
    for (const std::size_t byte : header_bytes) {
      for (int bit = 0; bit < 8; ++bit) {
        Bytes flipped = stream;
        flipped[byte] ^= static_cast<uint8_t>(1 << bit);
        Bytes out;
        if (decode_into(flipped, out, 1) || out == original) continue;
        const bool rate_of_one_frame =
            shape.one_frame && byte >= 8 && byte < 12 && out.size() == original.size() &&
            std::equal(out.begin() + 44, out.end(), original.begin() + 44);
        if (!rate_of_one_frame) {
          ++undetected;
          ADD_FAILURE() << "byte " << byte << " bit " << bit << " decoded to other audio";
        }
      }
    }
    EXPECT_EQ(undetected, 0);
  }
}

}  // namespace
}  // namespace vizezu
