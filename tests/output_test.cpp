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
#include <iterator>
#include <ostream>
#include <random>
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

struct KillCase {
  const char* name;
  int signal;
  bool decode;
};

void PrintTo(const KillCase& c, std::ostream* os) {
  *os << c.name;
}

class Killed : public ::testing::TestWithParam<KillCase> {};

// A signal ends a batch at points spread over it, run after run in the same directory.
// Every file under an output's name is then either the older file of that name,
// untouched, or the whole output, which restores its input byte for byte. A signal the
// program handles leaves no temporary, neither of the output being written nor of the
// one being committed beside it; SIGKILL, which no handler sees, leaves them, and a last
// run of the batch removes them and completes every output.
TEST_P(Killed, AtAnyPointEveryNamedOutputIsWhole) {
  const KillCase& c = GetParam();
  constexpr int FILES = 12;
  constexpr int RUNS = 6;
  TempDir dir;
  fs::create_directory(dir.path() / "in");
  fs::create_directory(dir.path() / "out");
  std::vector<std::string> args = {"-s", c.decode ? "-d" : "-e"};
  std::vector<fs::path> outputs;
  std::vector<Bytes> wavs, wanted, older;
  for (int i = 0; i < FILES; ++i) {
    const std::string base = "f" + std::to_string(i);
    const Bytes wav = testing::wave_file(
        1, 44100, 16, testing::music_row(22050 * (1 + i % 4), 44100, 20000, 40 + i));
    const Bytes stream = encoded(wav);
    const std::string input = "in/" + base + (c.decode ? ".zaf" : ".wav");
    write_file(dir.path() / input, c.decode ? stream : wav);
    wavs.push_back(wav);
    args.push_back(input);
    outputs.push_back(dir.path() / "out" / (base + (c.decode ? ".wav" : ".zaf")));
    wanted.push_back(c.decode ? wav : stream);
    // Every other output has an older file of its name, which stays whole until replaced.
    if (i % 2 == 0) {
      const Bytes small = testing::wave_file(1, 8000, 16, testing::music_row(900, 8000, 99, i));
      older.push_back(c.decode ? small : encoded(small));
      write_file(outputs.back(), older.back());
    } else {
      older.emplace_back();
    }
  }
  args.push_back("out");
  // The outputs that are whole now, read by their names alone: the directory changes
  // while the program runs.
  const auto whole = [&] {
    int count = 0;
    for (int i = 0; i < FILES; ++i) {
      std::ifstream f(outputs[i], std::ios::binary);
      count += f && std::string(std::istreambuf_iterator<char>(f), {}) == text(wanted[i]);
    }
    return count;
  };
  const auto check = [&](int run) {
    const auto out = testing::tree(dir.path() / "out");
    for (int i = 0; i < FILES; ++i) {
      const auto found = out.find(outputs[i].filename().string());
      if (found == out.end()) {
        EXPECT_TRUE(older[i].empty()) << "run " << run << ": " << outputs[i] << " went away";
        continue;
      }
      const Bytes bytes(found->second.begin(), found->second.end());
      if (!older[i].empty() && bytes == older[i]) continue;
      EXPECT_EQ(bytes, wanted[i]) << "run " << run << ": " << outputs[i] << " is not whole";
      EXPECT_EQ(c.decode ? bytes : decode_memory(bytes), wavs[i]) << "run " << run;
    }
  };

  std::mt19937 rng(25);
  for (int run = 0; run < RUNS; ++run) {
    // Each run starts from the older files, beside the temporaries earlier runs left,
    // and is killed once `done` outputs are whole, a little later.
    for (int i = 0; i < FILES; ++i) {
      if (older[i].empty()) {
        fs::remove(outputs[i]);
      } else {
        write_file(outputs[i], older[i]);
      }
    }
    const int done = std::uniform_int_distribution<int>(0, FILES - 1)(rng);
    const long delay = std::uniform_int_distribution<long>(0, 3'000'000)(rng);
    Started started = testing::start_program(dir.path(), args);
    const Reaper reaper{started};
    bool ended = false;
    for (int i = 0; i < 20'000 && !ended && whole() < done; ++i) {
      ended = !still_running(started);  // reaped then: nothing left to kill
      const timespec pause{0, 500'000};
      nanosleep(&pause, nullptr);
    }
    const timespec later{0, delay};
    nanosleep(&later, nullptr);
    if (!ended) kill(started.pid, c.signal);
    const int status = testing::finish_program(started).status;
    if (!ended) {
      EXPECT_TRUE(status == 128 + c.signal || status == 0) << status;
    }
    check(run);
    if (c.signal != SIGKILL) {
      EXPECT_EQ(testing::temporaries(dir.path()).size(), 0u) << "run " << run;
    }
  }

  EXPECT_EQ(testing::run_program(dir.path(), args).status, 0);
  EXPECT_EQ(whole(), FILES);
  EXPECT_EQ(testing::temporaries(dir.path()).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Batches, Killed,
                         ::testing::Values(KillCase{"Encoding", SIGKILL, false},
                                           KillCase{"Decoding", SIGKILL, true},
                                           KillCase{"EncodingInterrupted", SIGINT, false},
                                           KillCase{"DecodingTerminated", SIGTERM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vizezu
