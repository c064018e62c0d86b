// Outputs appear under their names only when complete: a run ended by a signal in the
// middle of a file, or two runs writing one output at once, never leave a partial file
// or a temporary, and never harm an older file of that name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "program.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testing::Started;
using testing::TempDir;

// Mono at 100 Hz: 3000 frames of 104 samples. Their progress lines are many more bytes
// than a pipe holds, so a run whose output nobody reads stalls in the middle of the file.
Bytes many_frames_wav(uint32_t seed) {
  return testing::wave_file(1, 100, 16, testing::music_row(104 * 3000, 100, 32768, seed));
}

Bytes encoded(const Bytes& wav) {
  return encode_memory(wav, ConvertOptions{});
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::string text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Waits until dir holds `count` temporaries that have been written to, for at most ten
// seconds.
bool wait_for_temporaries(const fs::path& dir, std::size_t count) {
  for (int i = 0; i < 2000; ++i) {
    std::size_t written = 0;
    for (const auto& [name, size] : testing::temporaries(dir)) written += size > 0;
    if (written >= count) return true;
    const timespec pause{0, 5'000'000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

bool still_running(const Started& started) {
  int status;
  return waitpid(started.pid, &status, WNOHANG) == 0;
}

// Ends a run that the test leaves early, so that no stalled program outlives it.
struct Reaper {
  Started& run;
  ~Reaper() {
    if (run.pid > 0) {
      kill(run.pid, SIGKILL);
      testing::finish_program(run);
    }
  }
};

struct SignalCase {
  const char* name;
  int signal;
  bool by_closing_output;  // the reader of its standard output goes away
  bool decode;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class Interrupted : public ::testing::TestWithParam<SignalCase> {};

// Whatever the signal, the process ends with status 128 + signal, and the directory
// holds what it held before: the input and the older output, unchanged.
TEST_P(Interrupted, MidFileLeavesNothing) {
  const SignalCase& c = GetParam();
  TempDir dir;
  const Bytes wav = many_frames_wav(1);
  const Bytes older =
      encoded(testing::wave_file(1, 8000, 16, testing::music_row(500, 8000, 99, 2)));
  const std::string input = c.decode ? "x.zaf" : "x.wav";
  const std::string output = c.decode ? "x.wav" : "x.zaf";
  write_file(dir.path() / input, c.decode ? encoded(wav) : wav);
  write_file(dir.path() / output, older);
  const auto before = testing::tree(dir.path());

  Started run = testing::start_program(dir.path(), {c.decode ? "-d" : "-e", input});
  const Reaper reaper{run};
  ASSERT_TRUE(wait_for_temporaries(dir.path(), 1));
  ASSERT_TRUE(still_running(run));
  if (c.by_closing_output) {
    close(run.out);
    run.out = -1;
  } else {
    kill(run.pid, c.signal);
  }
  const testing::Outcome outcome = testing::finish_program(run);
  EXPECT_EQ(outcome.status, 128 + c.signal);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(testing::tree(dir.path()), before);
  EXPECT_EQ(testing::tree(dir.path())[output], text(older));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, false, false},
                                           SignalCase{"Terminate", SIGTERM, false, false},
                                           SignalCase{"HangUp", SIGHUP, false, false},
                                           SignalCase{"BrokenPipe", SIGPIPE, true, false},
                                           SignalCase{"InterruptDecoding", SIGINT, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Started with hang-ups ignored, as nohup starts it, the program keeps them ignored and
// finishes its work.
TEST(IgnoredSignal, HangUpIgnoredFromTheStartStaysIgnored) {
  TempDir dir;
  const Bytes wav = many_frames_wav(3);
  write_file(dir.path() / "x.wav", wav);
  Started run = testing::start_program(dir.path(), {"-e", "x.wav"}, {SIGHUP});
  const Reaper reaper{run};
  ASSERT_TRUE(wait_for_temporaries(dir.path(), 1));
  kill(run.pid, SIGHUP);
  EXPECT_EQ(testing::finish_program(run).status, 0);
  EXPECT_EQ(testing::tree(dir.path())["x.zaf"], text(encoded(wav)));
  EXPECT_EQ(testing::temporaries(dir.path()).size(), 0u);
}

// Two runs from two directories write out/song.zaf at the same time, each from its own
// song.wav: both succeed, and the output is whole, the one of the run that ended last.
TEST(ConcurrentRuns, WritingOneOutputLeaveOneCompleteFile) {
  TempDir dir;
  const Bytes first = many_frames_wav(4), second = many_frames_wav(5);
  for (const char* sub : {"d1", "d2", "out"}) fs::create_directory(dir.path() / sub);
  write_file(dir.path() / "d1" / "song.wav", first);
  write_file(dir.path() / "d2" / "song.wav", second);

  Started a = testing::start_program(dir.path() / "d1", {"-e", "song.wav", "../out"});
  Started b = testing::start_program(dir.path() / "d2", {"-e", "song.wav", "../out"});
  const Reaper reap_a{a}, reap_b{b};
  // Both are half-way through, each in its own temporary.
  ASSERT_TRUE(wait_for_temporaries(dir.path() / "out", 2));
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "song.zaf"));

  EXPECT_EQ(testing::finish_program(a).status, 0);
  EXPECT_EQ(testing::tree(dir.path() / "out")["song.zaf"], text(encoded(first)));
  EXPECT_EQ(testing::finish_program(b).status, 0);
  const auto out = testing::tree(dir.path() / "out");
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(out.at("song.zaf"), text(encoded(second)));
}

}  // namespace
}  // namespace vizezu
