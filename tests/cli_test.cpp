// End-to-end tests: the built program runs in a fresh directory, and its whole standard
// output, its exit status and the files it leaves are compared with what they must be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "program.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {
namespace {

namespace fs = std::filesystem;
using testing::music_row;
using testing::tree;

// ---- Texts the program prints (standard output is a pipe here, so the separator is
// the byte 0xC4 whatever the locale says).

const std::string SEP = std::string(59, '\xC4') + "\n";
const std::string BANNER =
    "ZAF lossless audio encoder/decoder, release 1.2a\n"
    "(c) 2026 the vizezu developers, free software\n"
    "for more information see the README.md of the vizezu sources\n" +
    SEP;
const std::string USAGE = "usage:\tvizezu [command] [options] file(s).. <output path\\>\n\n" + SEP +
                          "commands:\n" + SEP +
                          "\t-e\tencode file(s)\n"
                          "\t-d\tdecode file(s)\n"
                          "\t-t\ttest file(s)\n"
                          "\t-i\tshow what stream(s) hold\n"
                          "\t-v\tshow codec version\n"
                          "\t-h\tthis help\n" +
                          SEP + "options:\n" + SEP + "\t-s\tsilent mode\n" +
                          "\t-V\tverify while encoding\n" + "\t-x\textra compression\n" +
                          "\t--no-preserve-time\tleave outputs dated now, not as their inputs\n" +
                          "\t--delete-input\tremove each input once its output is verified and in "
                          "place\n" +
                          SEP + "examples:\tvizezu -e *.wav; vizezu -d *.zaf \\audio\n\n";
const std::string VERSION = "vizezu: version 1.2a build 20020504\n\n";

std::string unknown(const std::string& arg) {
  return "error: unknown command " + arg + "\n\n";
}
std::string not_found(const std::string& arg) {
  return "error: file(s) not found " + arg + "\n\n";
}
std::string cant_open(const std::string& name) {
  return "error: can't open file " + name + "\n\n";
}
std::string not_compatible(const std::string& name) {
  return "error: not compatible file format " + name + "\n\n";
}
std::string output_path(const std::string& path) {
  return "output path " + path + "\n\n";
}

// ---- Generated WAV files.

struct Wav {
  uint16_t channels = 1;
  uint16_t bits = 16;
  uint32_t rate = 44100;
  uint32_t frame_length = 46080;  // samples per channel in a full frame at this rate
  std::vector<int32_t> samples;   // interleaved

  uint32_t data_size() const { return static_cast<uint32_t>(samples.size() * (bits / 8)); }

  std::string bytes() const {
    const std::vector<uint8_t> b = testing::wave_file(channels, rate, bits, samples);
    return std::string(b.begin(), b.end());
  }
};

// channels tracks of frames samples each, interleaved.
Wav make_wav(uint16_t channels, uint16_t bits, uint32_t rate, uint32_t frame_length,
             std::size_t frames, uint32_t seed) {
  Wav w{channels, bits, rate, frame_length, {}};
  const int32_t peak = bits == 8 ? 128 : bits == 24 ? 8388608 : 32768;
  std::vector<std::vector<int32_t>> tracks;
  for (uint32_t k = 0; k < channels; ++k) tracks.push_back(music_row(frames, rate, peak, seed + k));
  for (std::size_t i = 0; i < frames; ++i) {
    for (const auto& t : tracks) w.samples.push_back(t[i]);
  }
  return w;
}

// A one-frame mono file, different for every seed.
Wav small_wav(uint32_t seed) {
  return make_wav(1, 16, 44100, 46080, 300, seed);
}

// ---- Files.

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// ---- The console lines of a conversion.

std::string two_decimals(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

int percent(uint64_t done, uint64_t total) {
  return static_cast<int>(std::nearbyint(static_cast<double>(done) / total * 100.0));
}

// What converting a file prints: wav is the PCM side of the conversion, zaf the
// compressed stream (read for the size of each frame).
std::string conversion_text(bool encode, const std::string& name, const Wav& wav,
                            const std::string& zaf, bool silent = false) {
  const std::string verb = encode ? "encode" : "decode";
  std::string text = verb + " " + name + ": processing..\r";
  const uint32_t frame_pcm = wav.frame_length * wav.channels * (wav.bits / 8u);
  uint64_t pcm = 0;
  uint64_t coded = encode ? 16 : 0;  // the encoder counts the stream header, the decoder not
  uint64_t shown = encode ? 16 : 44;
  double ratio = 0;
  // As many frames as the samples call for; the checksum block after them is not counted.
  const uint64_t samples = wav.data_size() / (wav.channels * (wav.bits / 8u));
  const uint64_t frames = (samples + wav.frame_length - 1) / wav.frame_length;
  for (std::size_t pos = 16, k = 0; k < frames; ++k) {
    if (pos + 8 > zaf.size()) {
      ADD_FAILURE() << "stream ends inside a frame header";
      break;
    }
    uint32_t payload = 0;
    for (int i = 3; i >= 0; --i) payload = payload << 8 | static_cast<uint8_t>(zaf[pos + 4 + i]);
    pos += 8 + payload;
    coded += 8 + payload;
    pcm += std::min<uint64_t>(frame_pcm, wav.data_size() - pcm);
    shown = encode ? coded : pcm + 44;
    ratio = encode ? static_cast<double>(coded) / pcm : static_cast<double>(pcm) / coded;
    if (!silent) {
      text += verb + " " + name + ": wrote " + std::to_string(shown) + " bytes, " +
              std::to_string(percent(pcm, wav.data_size())) +
              " % complete, ratio: " + two_decimals(ratio) + "\r";
    }
  }
  EXPECT_EQ(pcm, wav.data_size()) << "frames of " << name;
  text += std::string(78, ' ');
  text += "\r" + verb + " " + name + ": ";
  if (!silent) text += "wrote " + std::to_string(shown) + " bytes, ";
  return text + "done, ratio: " + two_decimals(ratio) + "\n";
}

// ---- Running the program.

using testing::Outcome;

Outcome run(const fs::path& dir, const std::vector<std::string>& args) {
  return testing::run_program(dir, args);
}

std::string joined(const std::vector<std::string>& args) {
  std::string s = "vizezu";
  for (const std::string& a : args) s += " '" + a + "'";
  return s;
}

void expect_run(const Outcome& r, const std::string& out, int status) {
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.err, "");  // nothing ever goes to the error channel
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vizezu-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root_, ec)) {
      if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, ec);
    }
    fs::remove_all(root_, ec);
  }
  // A new directory below the test's directory.
  fs::path subdir(const std::string& name) {
    fs::create_directories(root_ / name);
    return root_ / name;
  }
  // The stream the program makes of wav.
  std::string encoded(const Wav& wav) {
    const fs::path dir = root_ / "encoded";
    fs::remove_all(dir);
    fs::create_directory(dir);
    write_file(dir / "a.wav", wav.bytes());
    EXPECT_EQ(run(dir, {"-e", "a.wav"}).status, 0);
    const std::string zaf = read_file(dir / "a.zaf");
    fs::remove_all(dir);
    return zaf;
  }
  fs::path root_;
};

TEST_F(CliTest, RunsThatConvertNothing) {
  write_file(root_ / "a.wav", small_wav(1).bytes());
  fs::create_directory(root_ / "sub");
  const std::string long_name(5000, 'n');
  struct Case {
    std::vector<std::string> args;
    std::string out;  // after the banner
    int status;
  };
  const Case cases[] = {
      {{}, USAGE, 0},
      {{"-h"}, USAGE, 0},
      {{"-help", "-q"}, USAGE, 0},
      {{"-e", "a.wav", "-h", "-q"}, USAGE, 0},
      {{"-q"}, unknown("-q") + USAGE, 1},
      {{"-x"}, USAGE, 0},
      {{"-"}, USAGE, 0},  // standard input listed, no command
      {{"--help"}, USAGE, 0},
      {{"--version"}, VERSION, 0},
      {{"-e", "a.wav", "--help"}, USAGE, 0},
      {{"--helps"}, unknown("--helps") + USAGE, 1},
      {{"--no-preserve-time"}, USAGE, 0},
      {{"-E", "a.wav"}, unknown("-E") + USAGE, 1},
      {{"-e", "a.wav", "-q", "-h"}, unknown("-q") + USAGE, 1},
      {{"-v"}, VERSION, 0},
      {{"-vq", "-q"}, VERSION, 0},
      {{"-e", "a.wav", "-v"}, VERSION, 0},
      {{"-q", "-v"}, unknown("-q") + USAGE, 1},
      {{"-e", "missing.wav", "-v"}, not_found("missing.wav"), 1},
      // No command: the files are listed, nothing is converted.
      {{"a.wav"}, USAGE, 0},
      {{"-s", "*.wav"}, USAGE, 0},
      {{"a.wav", "sub"}, output_path("sub") + USAGE, 0},
      {{"sub"}, output_path("sub") + USAGE, 0},
      {{"-e", "sub\\"}, output_path("sub\\") + USAGE, 0},
      // Patterns that list nothing, or a directory that is not last.
      {{"-e", "missing.wav"}, not_found("missing.wav"), 1},
      {{"-e", "*.mp3"}, not_found("*.mp3"), 1},
      {{"-e", "A.WAV"}, not_found("A.WAV"), 1},
      {{"-e", "?.WAV"}, not_found("?.WAV"), 1},
      {{"-e", "[a].wav"}, not_found("[a].wav"), 1},
      {{"-e", "sub\\*.wav"}, not_found("sub\\*.wav"), 1},
      {{"-e", "s?b/*"}, not_found("s?b/*"), 1},
      {{"-e", "a.wav", "missing", "a.wav"}, not_found("missing"), 1},
      {{"-e", "sub", "a.wav"}, not_found("sub"), 1},
      {{"-e", "a.wav", "sub", "a.wav"}, not_found("sub"), 1},
      {{"-e", long_name}, not_found(long_name), 1},
      {{"-e", "a.wav", long_name}, not_found(long_name), 1},
      {{"-e", "a.wav", "missing/out"}, "error: problem creating directory missing/out\n", 1},
      {{"-e", "a.wav", "missing\\out"}, "error: problem creating directory missing\\out\n", 1},
  };
  const auto before = tree(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    expect_run(run(root_, c.args), BANNER + c.out, c.status);
    EXPECT_EQ(tree(root_), before);
  }
}

// Where options stand, and how much of them counts.
TEST_F(CliTest, OptionPlacement) {
  const Wav wav = small_wav(2);
  struct Case {
    std::vector<std::string> args;
    bool encode, silent;
  };
  const Case cases[] = {
      {{"-e", "a.wav"}, true, false},       {{"a.wav", "-e"}, true, false},
      {{"-d", "-e", "a.wav"}, true, false}, {{"-encode", "-silent", "a.wav"}, true, true},
      {{"-s", "a.wav", "-e"}, true, true},  {{"-e", "-d", "a.zaf"}, false, false},
      {{"a.zaf", "-dx"}, false, false},
  };
  const std::string zaf = encoded(wav);

  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const fs::path dir = subdir("case" + std::to_string(n++));
    write_file(dir / (c.encode ? "a.wav" : "a.zaf"), c.encode ? wav.bytes() : zaf);
    const Outcome r = run(dir, c.args);
    const std::string input = c.encode ? "a.wav" : "a.zaf";
    expect_run(r, BANNER + conversion_text(c.encode, input, wav, zaf, c.silent) + "\n", 0);
    EXPECT_EQ(read_file(dir / (c.encode ? "a.zaf" : "a.wav")), c.encode ? zaf : wav.bytes());
  }
}

// Encoding, then decoding what was encoded, gives the original file back; both print
// their lines for every frame.
TEST_F(CliTest, RoundTrip) {
  struct Case {
    std::string label;
    Wav wav;
    bool silent;
    bool extra = false;  // -x: the second stream version, which 24-bit audio always takes
  };
  const Case cases[] = {
      {"16-bit stereo, three frames", make_wav(2, 16, 8000, 8359, 20000, 10), false},
      {"16-bit stereo, silent", make_wav(2, 16, 8000, 8359, 20000, 11), true},
      {"8-bit mono, two frames", make_wav(1, 8, 11025, 11520, 15000, 12), false},
      {"16-bit, three channels", make_wav(3, 16, 44100, 46080, 1000, 13), false},
      {"8-bit, five channels, silent", make_wav(5, 8, 22050, 23040, 700, 14), true},
      {"no samples", make_wav(2, 16, 44100, 46080, 0, 15), false},
      {"-x, 16-bit stereo", make_wav(2, 16, 8000, 8359, 20000, 16), false, true},
      {"-x, 8-bit mono, silent", make_wav(1, 8, 11025, 11520, 15000, 17), true, true},
      {"24-bit stereo", make_wav(2, 24, 8000, 8359, 20000, 18), false},
      {"-x, 24-bit, three channels", make_wav(3, 24, 8000, 8359, 9000, 19), false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path dir = subdir("case" + std::to_string(n++));
    write_file(dir / "a.wav", c.wav.bytes());
    std::vector<std::string> encode{"-e", "a.wav", "enc"}, decode{"-d", "enc\\a.zaf", "dec/"};
    if (c.silent) {
      encode.insert(encode.begin(), "-s");
      decode.insert(decode.begin(), "-s");
    }
    if (c.extra) encode.insert(encode.begin(), "-x");
    const Outcome encoded = run(dir, encode);
    const std::string zaf = read_file(dir / "enc" / "a.zaf");
    ASSERT_GE(zaf.size(), 4u);
    EXPECT_EQ(zaf[3], c.extra || c.wav.bits == 24 ? 2 : 1);
    expect_run(
        encoded,
        BANNER + output_path("enc") + conversion_text(true, "a.wav", c.wav, zaf, c.silent) + "\n",
        0);

    const Outcome decoded = run(dir, decode);
    expect_run(
        decoded,
        BANNER + output_path("dec/") + conversion_text(false, "a.zaf", c.wav, zaf, c.silent) + "\n",
        0);
    EXPECT_EQ(read_file(dir / "dec" / "a.wav"), c.wav.bytes());
  }
}

// Patterns in a sub-folder, with either separator: outputs land in the current directory.
TEST_F(CliTest, PatternsInSubFolders) {
  const std::vector<std::string> names{"a.wav", "ab.wav", "b.wav", "B.WAV", ".h.wav", "c.txt"};
  std::map<std::string, Wav> wavs;
  uint32_t seed = 20;
  for (const std::string& name : names) wavs[name] = small_wav(seed++);
  struct Case {
    std::string pattern;
    std::vector<std::string> converted;  // in this order
  };
  const Case cases[] = {
      {"music/*.wav", {"a.wav", "ab.wav", "b.wav"}},
      {"music\\*.wav", {"a.wav", "ab.wav", "b.wav"}},
      {"music/?.wav", {"a.wav", "b.wav"}},
      {"music\\?.wav", {"a.wav", "b.wav"}},
      {"music/*.WAV", {"B.WAV"}},
      {"music\\.*", {".h.wav"}},
      {"music/?*.txt", {"c.txt"}},
      {"./music/../music\\a*", {"a.wav", "ab.wav"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const fs::path dir = subdir("case" + std::to_string(n++));
    fs::create_directory(dir / "music");
    for (const std::string& name : names) write_file(dir / "music" / name, wavs[name].bytes());
    const auto music = tree(dir / "music");

    const Outcome r = run(dir, {"-e", c.pattern});
    std::string expected = BANNER;
    for (const std::string& name : c.converted) {
      const std::string output = name.substr(0, name.rfind('.')) + ".zaf";
      expected += conversion_text(true, name, wavs[name], read_file(dir / output));
    }
    expect_run(r, expected + "\n", 0);
    EXPECT_EQ(tree(dir / "music"), music);
    EXPECT_EQ(tree(dir).size(), music.size() + 1 + c.converted.size());
  }
}

TEST_F(CliTest, OutputDirectory) {
  const Wav wav = small_wav(30);
  struct Case {
    std::string argument;
    bool exists;
  };
  const Case cases[] = {
      {"out", false}, {"out", true},    {"out/", false},
      {"out/", true}, {"out\\", false}, {"out\\", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument + (c.exists ? " existing" : " new"));
    const fs::path dir = subdir("case" + std::to_string(n++));
    write_file(dir / "a.wav", wav.bytes());
    if (c.exists) fs::create_directory(dir / "out");
    const Outcome r = run(dir, {"-e", "a.wav", c.argument});
    const std::string zaf = read_file(dir / "out" / "a.zaf");
    expect_run(
        r, BANNER + output_path(c.argument) + conversion_text(true, "a.wav", wav, zaf) + "\n", 0);
    EXPECT_FALSE(fs::exists(dir / "a.zaf"));
  }

  // Without a command the new directory is still made, and stays.
  const fs::path dir = subdir("nocommand");
  write_file(dir / "a.wav", wav.bytes());
  expect_run(run(dir, {"a.wav", "out"}), BANNER + output_path("out") + USAGE, 0);
  EXPECT_TRUE(fs::is_directory(dir / "out"));
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(CliTest, SameFileListedTwiceIsConvertedTwice) {
  const Wav wav = small_wav(40);
  write_file(root_ / "a.wav", wav.bytes());
  fs::create_directory(root_ / "sub");
  fs::create_hard_link(root_ / "a.wav", root_ / "sub" / "a.wav");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-e", "a.wav", "a.wav"},
        std::vector<std::string>{"-e", "*.wav", "./a.wav"},
        std::vector<std::string>{"-e", "a.wav", "sub/a.wav"}}) {
    SCOPED_TRACE(joined(args));
    const Outcome r = run(root_, args);
    const std::string once = conversion_text(true, "a.wav", wav, read_file(root_ / "a.zaf"));
    expect_run(r, BANNER + once + once + "\n", 0);
  }
}

// The first failure ends the batch: what was converted stays, later files are untouched.
TEST_F(CliTest, FailureMidBatch) {
  const Wav a = small_wav(50), c = small_wav(51);

  // The second match is a directory, which cannot be opened as an input.
  fs::create_directories(root_ / "music" / "b.wav");
  write_file(root_ / "music" / "a.wav", a.bytes());
  write_file(root_ / "music" / "c.wav", c.bytes());
  const Outcome listed = run(root_, {"-e", "music\\*.wav"});
  expect_run(listed,
             BANNER + conversion_text(true, "a.wav", a, read_file(root_ / "a.zaf")) +
                 cant_open("music\\b.wav"),
             1);
  EXPECT_FALSE(fs::exists(root_ / "b.zaf"));
  EXPECT_FALSE(fs::exists(root_ / "c.zaf"));

  // A file of the wrong format is refused; no output of it appears.
  const fs::path dir = subdir("format");
  write_file(dir / "a.wav", a.bytes());
  write_file(dir / "b.wav", std::string(100, 'x'));
  write_file(dir / "c.wav", c.bytes());
  const Outcome refused = run(dir, {"-e", "*.wav"});
  expect_run(refused,
             BANNER + conversion_text(true, "a.wav", a, read_file(dir / "a.zaf")) +
                 not_compatible("b.wav (not a WAV, RF64, Wave64 or AIFF file)"),
             1);
  EXPECT_FALSE(fs::exists(dir / "b.zaf"));
  EXPECT_FALSE(fs::exists(dir / "c.zaf"));
  EXPECT_EQ(testing::temporaries(dir).size(), 0u);

  // An output that cannot be written: the error comes when it is closed, and no result
  // line says "done" before it.
  const fs::path full = subdir("full");
  write_file(full / "a.wav", a.bytes());
  write_file(full / "b.wav", c.bytes());
  write_file(full / "c.wav", c.bytes());
  fs::create_symlink("/dev/full", full / "b.zaf");
  const Outcome unwritten = run(full, {"-e", "*.wav"});
  const std::string b_lines = conversion_text(true, "b.wav", c, encoded(c));
  expect_run(unwritten,
             BANNER + conversion_text(true, "a.wav", a, read_file(full / "a.zaf")) +
                 b_lines.substr(0, b_lines.find(std::string(77, ' '))) +
                 "\nerror: can't write to file b.zaf\n\n",
             1);
  EXPECT_FALSE(fs::exists(full / "c.zaf"));
  // c.wav may have been converted beside b.wav: its temporary went with the run.
  EXPECT_EQ(testing::temporaries(full).size(), 0u);

  // A read-only directory given last is listed as an input.
  const fs::path ro = subdir("readonly");
  write_file(ro / "a.wav", a.bytes());
  fs::create_directory(ro / "ro");
  fs::permissions(ro / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  const Outcome last = run(ro, {"-e", "a.wav", "ro"});
  expect_run(last,
             BANNER + conversion_text(true, "a.wav", a, read_file(ro / "a.zaf")) + cant_open("ro"),
             1);
}

// An output that would be the input itself is refused before anything is written.
TEST_F(CliTest, OutputNeverReplacesItsInput) {
  const std::string wav = small_wav(60).bytes();
  write_file(root_ / "x.wav", wav);
  write_file(root_ / "y.zaf", wav);
  fs::create_directory(root_ / "sub");
  write_file(root_ / "sub" / "x.wav", wav);
  write_file(root_ / "sub" / "h.wav", wav);
  fs::create_hard_link(root_ / "sub" / "h.wav", root_ / "h.wav");
  fs::create_symlink("y.zaf", root_ / "y.wav");
  struct Case {
    std::vector<std::string> args;
    std::string out;  // after the banner
  };
  const Case cases[] = {
      {{"-d", "x.wav"}, cant_open("x.wav")},
      {{"-d", "./x.wav"}, cant_open("x.wav")},
      {{"-e", "y.zaf"}, cant_open("y.zaf")},
      {{"-d", "y.zaf"}, cant_open("y.wav")},
      {{"-d", "sub/h.wav"}, cant_open("h.wav")},
      {{"-d", "sub/x.wav", "sub"}, output_path("sub") + cant_open("sub/x.wav")},
      {{"-d", "sub\\x.wav", "sub\\"}, output_path("sub\\") + cant_open("sub\\x.wav")},
      {{"-d", "sub\\*.wav", "sub"}, output_path("sub") + cant_open("sub/h.wav")},
  };
  const auto before = tree(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    expect_run(run(root_, c.args), BANNER + c.out, 1);
    EXPECT_EQ(tree(root_), before);
  }
}

// Two different inputs that would write one output, or an output that would replace
// another listed input, refuse the run before anything is converted.
TEST_F(CliTest, CollisionsAreRefusedBeforeAnythingIsWritten) {
  const std::string wav = small_wav(80).bytes(), other = small_wav(81).bytes();
  fs::create_directory(root_ / "d1");
  fs::create_directory(root_ / "d2");
  write_file(root_ / "d1" / "song.wav", wav);
  write_file(root_ / "d2" / "song.wav", other);
  for (const char* name : {"a.wav", "x.wav", "song.wav", "b.wav", "l.wav"}) {
    write_file(root_ / name, wav);
  }
  write_file(root_ / "x", other);
  write_file(root_ / "c.wav", other);
  write_file(root_ / "song.zaf", encoded(small_wav(82)));
  // Outputs that are one existing file under two names, and one that leads to an input.
  write_file(root_ / "b.zaf", "older");
  fs::create_hard_link(root_ / "b.zaf", root_ / "c.zaf");
  fs::create_symlink("a.wav", root_ / "l.zaf");
  const auto same_output = [](const std::string& name) {
    return "error: two inputs would write the same file " + name + "\n\n";
  };
  const auto replaces_input = [](const std::string& name) {
    return "error: an output would replace another input " + name + "\n\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string out;  // after the banner
  };
  const Case cases[] = {
      {{"-e", "d1/song.wav", "d2/song.wav", "out"},
       output_path("out") + same_output("out/song.zaf")},
      {{"-e", "a.wav", "d1\\song.wav", "d2/song.wav"}, same_output("song.zaf")},
      {{"-e", "a.wav", "x", "x.wav"}, same_output("x.zaf")},
      {{"-e", "b.wav", "c.wav"}, same_output("c.zaf")},
      {{"-e", "song.wav", "song.zaf"}, replaces_input("song.zaf")},
      {{"-d", "song.zaf", "song.wav"}, replaces_input("song.wav")},
      {{"-e", "a.wav", "l.wav"}, replaces_input("l.zaf")},
  };
  const auto before = tree(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    expect_run(run(root_, c.args), BANNER + c.out, 1);
    auto expected = before;
    if (c.args.back() == "out") expected["out"] = "<dir>";
    EXPECT_EQ(tree(root_), expected);
    fs::remove_all(root_ / "out");
  }
}

// A conversion replaces an existing output whole, and only when it is complete; the new
// file keeps the old one's permissions, a link to it stays a link and leads to the new
// file, and a device is written in place.
TEST_F(CliTest, ReplacingAnExistingOutput) {
  const Wav wav = small_wav(90);
  const std::string zaf = encoded(wav);
  const mode_t umask_now = umask(0);
  umask(umask_now);
  const auto created = static_cast<fs::perms>(0666 & ~umask_now);
  struct Case {
    std::string label;
    std::string link;  // a.zaf is a link to this, when not empty
    bool exists;       // whether the file a.zaf designates exists before the run
    fs::perms mode;    // its mode before, and the output's after
  };
  const Case cases[] = {
      {"no file", "", false, created},
      {"private file", "", true, fs::perms(0600)},
      {"group-writable file", "", true, fs::perms(0664)},
      {"executable file", "", true, fs::perms(0751)},
      {"link into another directory", "t/b.zaf", true, fs::perms(0640)},
      {"link to a link", "l.zaf", true, fs::perms(0604)},
      {"link to nothing yet", "t/b.zaf", false, created},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path dir = subdir("case" + std::to_string(n++));
    fs::create_directory(dir / "t");
    write_file(dir / "a.wav", wav.bytes());
    fs::path target = dir / "a.zaf";
    if (!c.link.empty()) {
      fs::create_symlink(c.link, dir / "a.zaf");
      if (c.link == "l.zaf") fs::create_symlink("t/b.zaf", dir / "l.zaf");
      target = dir / "t" / "b.zaf";
    }
    if (c.exists) {
      write_file(target, "an older stream");
      fs::permissions(target, c.mode);
    }
    expect_run(run(dir, {"-e", "a.wav"}), BANNER + conversion_text(true, "a.wav", wav, zaf) + "\n",
               0);
    EXPECT_EQ(read_file(target), zaf);
    EXPECT_EQ(fs::status(target).permissions(), c.mode);
    if (!c.link.empty()) {
      EXPECT_EQ(fs::read_symlink(dir / "a.zaf"), c.link);
    }
    EXPECT_EQ(testing::temporaries(dir).size(), 0u);
  }

  const fs::path dir = subdir("device");
  write_file(dir / "a.wav", wav.bytes());
  fs::create_symlink("/dev/null", dir / "a.zaf");
  expect_run(run(dir, {"-e", "a.wav"}), BANNER + conversion_text(true, "a.wav", wav, zaf) + "\n",
             0);
  EXPECT_EQ(fs::read_symlink(dir / "a.zaf"), "/dev/null");
  EXPECT_EQ(testing::temporaries(dir).size(), 0u);
}

// An existing output that could not be opened for writing is refused, not replaced,
// before anything is written.
TEST_F(CliTest, OutputThatMayNotBeWrittenIsRefused) {
  const std::string wav = small_wav(95).bytes();
  struct Case {
    std::string label;
    void (*prepare)(const fs::path& dir);
    bool needs_non_root;  // root may write whatever the modes say
  };
  const Case cases[] = {
      {"a directory",
       [](const fs::path& dir) {
         fs::create_directory(dir / "a.zaf");
         write_file(dir / "a.zaf" / "inside", "x");
       },
       false},
      {"a read-only file",
       [](const fs::path& dir) {
         write_file(dir / "a.zaf", "an older stream");
         fs::permissions(dir / "a.zaf", fs::perms::owner_read);
       },
       true},
      {"a link into a read-only directory",
       [](const fs::path& dir) {
         fs::create_directory(dir / "ro");
         fs::create_symlink("ro/a.zaf", dir / "a.zaf");
         fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
       },
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_non_root && geteuid() == 0) continue;
    const fs::path dir = subdir("case" + std::to_string(n++));
    write_file(dir / "a.wav", wav);
    c.prepare(dir);
    const auto before = tree(dir);
    expect_run(run(dir, {"-e", "a.wav"}), BANNER + cant_open("a.zaf"), 1);
    EXPECT_EQ(tree(dir), before);
  }
}

TEST_F(CliTest, LongNames) {
  // 300 characters and more work, over several directory levels.
  const Wav wav = small_wav(70);
  const std::string base(96, 'n');
  const std::string in_dir = std::string(100, 'i') + "/" + std::string(100, 'j');
  const std::string out_dir = std::string(150, 'o') + "\\" + std::string(150, 'p');
  fs::create_directories(root_ / in_dir);
  fs::create_directories(root_ / std::string(150, 'o') / std::string(150, 'p'));
  write_file(root_ / in_dir / (base + ".wav"), wav.bytes());
  const Outcome r = run(root_, {"-e", in_dir + "/" + base + ".wav", out_dir});
  const std::string zaf =
      read_file(root_ / std::string(150, 'o') / std::string(150, 'p') / (base + ".zaf"));
  expect_run(
      r,
      BANNER + output_path(out_dir) + conversion_text(true, std::string(30, 'n'), wav, zaf) + "\n",
      0);

  // An output name beyond the host's limit of 4095 characters is refused.
  std::string deep;
  for (int i = 0; i < 19; ++i) deep += std::string(200, 'd') + "/";
  deep += std::string(40, 'e');
  const std::string long_base(246, 'b');
  ASSERT_GT(deep.size() + 1 + long_base.size() + 4, 4095u);
  fs::create_directories(root_ / deep);
  write_file(root_ / (long_base + ".wav"), wav.bytes());
  expect_run(run(root_, {"-e", long_base + ".wav", deep}),
             BANNER + output_path(deep) + cant_open(deep + "/" + long_base + ".zaf"), 1);
  EXPECT_TRUE(fs::is_empty(root_ / deep));
}

// Outputs are dated as their inputs: encoding and decoding keep an archive's dates, as
// ls -l shows them; --no-preserve-time leaves them dated now.
TEST_F(CliTest, OutputsKeepTheirInputsTimes) {
  const Wav wav = small_wav(8);
  write_file(root_ / "a.wav", wav.bytes());
  const auto then = fs::last_write_time(root_ / "a.wav") - std::chrono::hours(24 * 365 * 3);
  fs::last_write_time(root_ / "a.wav", then);
  ASSERT_EQ(run(root_, {"-s", "-e", "a.wav", "zaf"}).status, 0);
  EXPECT_EQ(fs::last_write_time(root_ / "zaf" / "a.zaf"), then);
  ASSERT_EQ(run(root_, {"-s", "-d", "zaf/a.zaf", "back"}).status, 0);
  EXPECT_EQ(fs::last_write_time(root_ / "back" / "a.wav"), then);
  EXPECT_EQ(read_file(root_ / "back" / "a.wav"), wav.bytes());

  ASSERT_EQ(run(root_, {"-s", "--no-preserve-time", "-e", "a.wav", "now"}).status, 0);
  EXPECT_GT(fs::last_write_time(root_ / "now" / "a.zaf"), then + std::chrono::hours(24 * 365));
}

// --delete-input removes an input only once its output is in place and checked: every
// frame decoded again when encoding, the checksum block when decoding. A failure, a
// frame that does not verify, or a stream without its block keeps the input.
TEST_F(CliTest, DeleteInput) {
  const Wav wav = make_wav(2, 16, 100, 104, 400, 6);  // four frames: the faulty build changes one
  write_file(root_ / "a.wav", wav.bytes());
  const Outcome encoded_run = run(root_, {"-s", "--delete-input", "-e", "a.wav", "zaf"});
  EXPECT_EQ(encoded_run.status, 0);
  EXPECT_NE(encoded_run.out.find(", input removed\n"), std::string::npos) << encoded_run.out;
  EXPECT_FALSE(fs::exists(root_ / "a.wav"));
  const Outcome decoded_run = run(root_, {"-s", "--delete-input", "-d", "zaf/a.zaf"});
  EXPECT_EQ(decoded_run.status, 0);
  EXPECT_FALSE(fs::exists(root_ / "zaf" / "a.zaf"));
  EXPECT_EQ(read_file(root_ / "a.wav"), wav.bytes());

  // Kept: an output that cannot be written, a frame that does not verify, a stream
  // that carries no checksum block.
  fs::create_symlink("/dev/full", root_ / "a.zaf");
  EXPECT_EQ(run(root_, {"-s", "--delete-input", "-e", "a.wav"}).status, 1);
  EXPECT_EQ(read_file(root_ / "a.wav"), wav.bytes());
  fs::remove(root_ / "a.zaf");
  testing::Started faulty = testing::start_program(root_, {"-s", "--delete-input", "-e", "a.wav"},
                                                   {}, {}, VIZEZU_FAULTY, {});
  const Outcome unverified = testing::finish_program(faulty);
  EXPECT_EQ(unverified.status, 1) << unverified.out;
  EXPECT_EQ(read_file(root_ / "a.wav"), wav.bytes());
  EXPECT_FALSE(fs::exists(root_ / "a.zaf"));
  ASSERT_EQ(run(root_, {"-s", "-e", "a.wav"}).status, 0);
  const std::string zaf = read_file(root_ / "a.zaf");
  const std::vector<uint8_t> stream(zaf.begin(), zaf.end());
  write_file(root_ / "old.zaf", zaf.substr(0, testing::frames_end(stream)));
  const std::string to_pipe = "cd '" + root_.string() + "' && '" + VIZEZU_BINARY +
                              "' -s --delete-input -e a.wav - 2>/dev/null | cat > piped.zaf";
  ASSERT_EQ(std::system(to_pipe.c_str()), 0);
  EXPECT_TRUE(fs::exists(root_ / "a.wav"));  // standard output keeps nothing
  const Outcome old = run(root_, {"-s", "--delete-input", "-d", "old.zaf", "back"});
  EXPECT_EQ(old.status, 0);
  EXPECT_NE(old.out.find(", input kept\n"), std::string::npos) << old.out;
  EXPECT_TRUE(fs::exists(root_ / "old.zaf"));
}

// -i shows what each stream holds, key by key, without decoding it: the audio's shape,
// the frames, the checksum block, and the original file's container, chunks and tags.
TEST_F(CliTest, InformationOnStreams) {
  using testing::chunk;
  const Wav wav = make_wav(1, 16, 8000, 8359, 10000, 3);
  const std::string canonical = wav.bytes();
  const std::vector<uint8_t> audio(canonical.begin() + 44, canonical.end());
  std::vector<uint8_t> bext(602, 0);
  const auto put = [&](std::size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), bext.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put(0, "A concert");
  put(256, "vizezu tests");
  put(320, "2026-12-13");
  put(330, "18:00:00");
  const std::vector<uint8_t> info_list{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 5,
                                       0,   0,   0,   'S', 'o', 'n', 'g', 0,   0};
  const std::vector<uint8_t> tagged =
      testing::riff({chunk("bext", bext), chunk("fmt ", testing::fmt_body(1, 8000, 16)),
                     chunk("data", audio), chunk("LIST", info_list)});
  write_file(root_ / "canonical.wav", canonical);
  write_file(root_ / "tagged.wav", std::string(tagged.begin(), tagged.end()));
  ASSERT_EQ(run(root_, {"-s", "-e", "canonical.wav", "tagged.wav"}).status, 0);
  ASSERT_EQ(run(root_, {"-s", "-x", "tagged.wav", "x"}).status, 0);
  const std::string zaf = read_file(root_ / "canonical.zaf");
  const std::vector<uint8_t> stream(zaf.begin(), zaf.end());
  write_file(root_ / "old.zaf", zaf.substr(0, testing::frames_end(stream)));

  const Outcome shown =
      run(root_, {"-i", "canonical.zaf", "tagged.zaf", "x/tagged.zaf", "old.zaf"});
  EXPECT_EQ(shown.status, 0) << shown.out;
  const std::string common =
      "sample format: 16-bit integer\nsample rate: 8000\nchannels: 1\n"
      "samples per channel: 10000\nduration: 1.250 s\nframes: 2\n";
  const auto block = [&](const std::string& name, unsigned version) {
    const std::string stream_bytes = std::to_string(fs::file_size(root_ / name));
    return "file: " + name + "\nstream version: " + std::to_string(version) + "\n" + common +
           "stream bytes: " + stream_bytes + "\naudio bytes: 20000\n";
  };
  for (const std::string& expected : {block("canonical.zaf", 1) + "ratio: ", block("tagged.zaf", 1),
                                      block("x/tagged.zaf", 2), block("old.zaf", 1)}) {
    EXPECT_NE(shown.out.find(expected), std::string::npos) << expected << "\n" << shown.out;
  }
  for (const std::string expected :
       {"checksum block: present (samples not decoded: -t checks them)\ncontainer: WAV\n"
        "chunk: fmt  16\nchunk: data 20000\n\nfile: tagged.zaf",
        "container: WAV\nchunk: bext 602\nchunk: fmt  16\nchunk: data 20000\nchunk: LIST 18\n"
        "tag bext description: A concert\ntag bext originator: vizezu tests\n"
        "tag bext originator reference: \ntag bext origination date: 2026-12-13\n"
        "tag bext origination time: 18:00:00\ntag INFO INAM: Song\n\nfile: x/tagged.zaf",
        "checksum block: absent\ncontainer: WAV\n"}) {
    EXPECT_NE(shown.out.find(expected), std::string::npos) << expected << "\n" << shown.out;
  }
  // Float samples say so.
  const std::vector<uint8_t> floats =
      testing::riff({chunk("fmt ", testing::fmt_body(2, 48000, 32, 3)), chunk("data", audio)});
  write_file(root_ / "float.wav", std::string(floats.begin(), floats.end()));
  ASSERT_EQ(run(root_, {"-s", "-e", "float.wav"}).status, 0);
  const Outcome float_shown = run(root_, {"-i", "float.zaf"});
  EXPECT_NE(float_shown.out.find("stream version: 2\nsample format: 32-bit float\n"
                                 "sample rate: 48000\nchannels: 2\nsamples per channel: 2500\n"),
            std::string::npos)
      << float_shown.out;

  // Not a stream: said, and the run fails.
  const Outcome refused = run(root_, {"-i", "canonical.wav"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("file: canonical.wav\ndamaged: not a valid stream\n"),
            std::string::npos)
      << refused.out;
}

// ---- No silent change.

// A WAV file as tools write it, with a LIST chunk before its audio, as a string.
std::string listed_wav() {
  using testing::chunk;
  const Wav w = make_wav(2, 16, 8000, 8359, 20000, 12);
  const std::string canonical = w.bytes();
  const std::vector<uint8_t> audio(canonical.begin() + 44, canonical.end());
  const std::vector<uint8_t> file =
      testing::riff({chunk("fmt ", testing::fmt_body(2, 8000, 16)),
                     chunk("LIST", {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 2, 0, 0, 0, 'x', 0}),
                     chunk("data", audio)});
  return std::string(file.begin(), file.end());
}

std::string encoded_memory(const std::string& wav) {
  const std::vector<uint8_t> stream =
      encode_memory(std::vector<uint8_t>(wav.begin(), wav.end()), ConvertOptions{});
  return std::string(stream.begin(), stream.end());
}

// A pipe named in the file system: a wildcard does not match it (opening it would wait
// for a writer), and named, it is read as a pipe is, restoring the original file.
TEST_F(CliTest, NamedPipes) {
  const std::string wav = listed_wav();
  const std::string zaf = encoded_memory(wav);
  write_file(root_ / "good.zaf", zaf);
  const fs::path fifo = root_ / "p.zaf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // Should the program open the pipe after all, a writer that comes and goes at once
  // lets it go on, and the test fails on its output instead of waiting for ever.
  std::atomic<bool> done{false};
  std::thread unblock([&] {
    while (!done) {
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const Outcome tested = run(root_, {"-s", "-t", "*.zaf"});
  done = true;
  unblock.join();
  EXPECT_EQ(tested.status, 0) << tested.out;
  EXPECT_TRUE(tested.out.ends_with("tested 1 file, 0 damaged\n\n")) << tested.out;

  // Named, the pipe is read front to back; both the decoder and the test take it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-s", "-d", "p.zaf", "out"}, {"-s", "-t", "p.zaf"}}) {
    std::thread writer([&] { write_file(fifo, zaf); });
    const Outcome r = run(root_, args);
    writer.join();
    EXPECT_EQ(r.status, 0) << r.out;
  }
  EXPECT_EQ(read_file(root_ / "out" / "p.wav"), wav);
  EXPECT_TRUE(testing::temporaries(root_ / "out").empty());
}

// An input that another program changes while it is encoded (the faulty build changes
// it once every frame is coded, before the bytes around the audio are read again) is
// refused, and nothing is left of its output.
TEST_F(CliTest, InputsThatChangeWhileRead) {
  for (const std::string how : {"append", "header", "audio"}) {
    SCOPED_TRACE(how);
    const fs::path input = root_ / "a.wav";
    write_file(input, listed_wav());
    // Dated in the past, so that any write gives it another time.
    fs::last_write_time(input, fs::last_write_time(input) - std::chrono::hours(24));
    testing::Started started = testing::start_program(root_, {"-s", "-e", "a.wav"}, {}, {},
                                                      VIZEZU_FAULTY, {"--change", how, input});
    const Outcome r = testing::finish_program(started);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        r.out.ends_with("encode a.wav: processing..\r\nerror: file changed while being "
                        "read a.wav\n\n"))
        << r.out;
    EXPECT_FALSE(fs::exists(root_ / "a.zaf"));
    EXPECT_TRUE(testing::temporaries(root_).empty());
  }
}

// Temporaries left by runs that were killed are removed by the next run that writes the
// same output; those of a live process, of other outputs, and without a process id stay.
// The run lists the directory once: the second output finds its own in that listing.
TEST_F(CliTest, TemporariesOfDeadRunsAreRemoved) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const std::string live = std::to_string(getpid());
  const std::vector<std::string> stale = {".a.zaf.vizezu-" + dead + "-AbC123",
                                          ".b.zaf.vizezu-" + dead + "-AbC123",
                                          ".b.zaf.vizezu-" + dead + "-XyZ789"};
  const std::vector<std::string> kept = {".a.zaf.vizezu-" + live + "-AbC123",
                                         ".c.zaf.vizezu-" + dead + "-AbC123",
                                         ".a.zaf.vizezu-AbC123", ".a.zaf.vizezu-" + dead + "-x"};
  for (const auto& name : stale) write_file(root_ / name, "left");
  for (const auto& name : kept) write_file(root_ / name, "left");
  write_file(root_ / "a.wav", small_wav(3).bytes());
  write_file(root_ / "b.wav", small_wav(4).bytes());
  EXPECT_EQ(run(root_, {"-s", "-e", "a.wav", "b.wav"}).status, 0);
  EXPECT_TRUE(fs::exists(root_ / "a.zaf"));
  EXPECT_TRUE(fs::exists(root_ / "b.zaf"));
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(root_ / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(root_ / name)) << name;
}

}  // namespace
}  // namespace vizezu

namespace vizezu {
namespace {

// Runs the program with standard output on a pseudo-terminal (raw, so that line feeds
// reach us as they were written) under the given locale, and returns what it printed.
std::string run_on_terminal(const char* locale, std::vector<std::string> args,
                            const fs::path& dir = ".") {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pseudo-terminal";
  const std::string slave_name = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    termios mode;
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    setenv("LC_ALL", locale, 1);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    close(slave);
    close(master);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(VIZEZU_BINARY)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(VIZEZU_BINARY, argv.data());
    _exit(127);
  }
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(master);
  waitpid(pid, nullptr, 0);
  return out;
}

// Under a locale whose character set is UTF-8 the separator is the box-drawing stroke
// U+2500, on a terminal as in a log; under any other, the byte 0xC4. A run's whole
// output under UTF-8 is then valid UTF-8: no NUL clears a line, no lone 0xC4 is left.
TEST(Console, SeparatorFollowsTheCharacterSet) {
  std::string utf8_line, byte_line;
  for (int i = 0; i < 59; ++i) utf8_line += "\xE2\x94\x80", byte_line += '\xC4';
  const std::string utf8 = run_on_terminal("C.UTF-8", {"-v"});
  EXPECT_NE(utf8.find(utf8_line + "\n"), std::string::npos) << utf8;
  EXPECT_EQ(utf8.find('\xC4'), std::string::npos);
  const std::string plain = run_on_terminal("C", {"-v"});
  EXPECT_NE(plain.find(byte_line + "\n"), std::string::npos) << plain;

  testing::TempDir dir;
  std::ofstream(dir.path() / "a.wav", std::ios::binary) << small_wav(4).bytes();
  testing::Started started =
      testing::start_program(dir.path(), {"-e", "a.wav"}, {}, {{"LC_ALL", "C.UTF-8"}});
  const Outcome logged = testing::finish_program(started);
  EXPECT_EQ(logged.status, 0);
  EXPECT_NE(logged.out.find(utf8_line + "\n"), std::string::npos) << logged.out;
  EXPECT_EQ(logged.out.find('\0'), std::string::npos);
  EXPECT_EQ(logged.out.find('\xC4'), std::string::npos);
}

}  // namespace
// -t decodes every listed stream without writing anything, goes through the whole list,
// and names each damaged file with the frame and the offset of the damage.
TEST_F(CliTest, TestModeNamesEveryDamagedFile) {
  const Wav wav = make_wav(2, 16, 100, 104, 400, 5);  // four frames of 104 samples
  const std::string zaf = encoded(wav);
  const std::vector<uint8_t> stream(zaf.begin(), zaf.end());
  const std::vector<testing::FrameRecord> frames = testing::frames_of(stream);
  ASSERT_EQ(frames.size(), 4u);
  const std::size_t block = testing::frames_end(stream);
  auto flipped = [&](std::size_t at) {
    std::string s = zaf;
    s[at] = static_cast<char>(s[at] ^ 0x04);
    return s;
  };
  struct Case {
    std::string name, file, result;  // result: after "test <name>: "
    std::string damage;              // in the summary, after the name; empty when ok
    bool header_passed = true;       // the processing line comes once the header passed
  };
  const std::string f1 = std::to_string(frames[1].offset);
  const std::string f2 = std::to_string(frames[2].offset);
  const Case cases[] = {
      {"good.zaf", zaf, "ok", ""},
      {"payload.zaf", flipped(frames[1].offset + 8 + 5),
       "damaged, a frame fails its checks, frame 1, offset " + f1, ", frame 1, offset " + f1},
      {"header.zaf", flipped(9), "damaged, the stream header is damaged, offset 0", ", offset 0",
       false},
      {"cut.zaf", zaf.substr(0, frames[2].offset + 20),
       "damaged, cut short or unreadable, frame 2, offset " + f2, ", frame 2, offset " + f2},
      {"block.zaf", flipped(zaf.size() - 30),
       "damaged, the checksum block is damaged, offset " + std::to_string(block),
       ", offset " + std::to_string(block), false},
      {"old.zaf", zaf.substr(0, block), "ok, frames only (no checksum block)", ""},
      {"song.wav", wav.bytes(), "damaged, not a valid stream, offset 0", ", offset 0", false},
  };
  std::vector<std::string> args{"-t", "-s"};
  std::string out, summary;
  int damaged = 0;
  for (const Case& c : cases) {
    write_file(root_ / c.name, c.file);
    args.push_back(c.name);
    if (c.header_passed) out += "test " + c.name + ": processing..\r";
    out += std::string(78, ' ') + "\rtest " + c.name + ": " + c.result + "\n";
    if (!c.damage.empty()) {
      summary += "damaged: " + c.name + c.damage + "\n";
      ++damaged;
    }
  }
  const auto before = tree(root_);
  expect_run(
      run(root_, args),
      BANNER + out + "\ntested 7 files, " + std::to_string(damaged) + " damaged\n" + summary + "\n",
      1);
  EXPECT_EQ(tree(root_), before);
  // Only good files: status 0. With progress lines, each frame's PCM is counted.
  const Outcome good = run(root_, {"-t", "good.zaf", "old.zaf"});
  EXPECT_EQ(good.status, 0);
  EXPECT_NE(good.out.find("test good.zaf: checked 416 bytes, 26 % complete\r"), std::string::npos)
      << good.out;
  EXPECT_TRUE(good.out.ends_with("\ntested 2 files, 0 damaged\n\n")) << good.out;
  // Testing writes nothing: a last argument that matches nothing is no output directory.
  expect_run(run(root_, {"-t", "good.zaf", "typo.zaf"}), BANNER + not_found("typo.zaf"), 1);
  EXPECT_EQ(tree(root_), before);
}

// -V decodes each frame again before writing it: the same stream when the coder is
// right; a clear internal error and no output when it is not (the faulty build changes
// frame 1 after coding it). Without -V such a stream is written, and -t finds it out by
// its samples' checksum.
TEST_F(CliTest, VerifyCatchesAWrongFrame) {
  const Wav wav = make_wav(2, 16, 100, 104, 400, 6);
  const std::string zaf = encoded(wav);
  write_file(root_ / "a.wav", wav.bytes());
  const Outcome verified = run(root_, {"-V", "-e", "a.wav"});
  expect_run(verified, BANNER + conversion_text(true, "a.wav", wav, zaf) + "\n", 0);
  EXPECT_EQ(read_file(root_ / "a.zaf"), zaf);
  fs::remove(root_ / "a.zaf");

  const auto faulty = [&](const std::vector<std::string>& args) {
    testing::Started started = testing::start_program(root_, args, {}, {}, VIZEZU_FAULTY, {});
    return testing::finish_program(started);
  };
  const Outcome caught = faulty({"-s", "-V", "-e", "a.wav"});
  EXPECT_EQ(caught.status, 1);
  EXPECT_TRUE(caught.out.ends_with(
      "encode a.wav: processing..\r\nerror: internal error, a frame does not decode back to "
      "its samples in a.wav\n\n"))
      << caught.out;
  EXPECT_FALSE(fs::exists(root_ / "a.zaf"));
  EXPECT_TRUE(testing::temporaries(root_).empty());

  const Outcome unverified = faulty({"-s", "-e", "a.wav"});
  EXPECT_EQ(unverified.status, 0);
  const Outcome tested = run(root_, {"-s", "-t", "a.zaf"});
  EXPECT_EQ(tested.status, 1);
  EXPECT_NE(tested.out.find("test a.zaf: damaged, the samples do not match their checksum"),
            std::string::npos)
      << tested.out;
}

// Files that common tools write, made here when the tools are installed: each converts
// and comes back byte for byte, and -t passes its stream.
TEST_F(CliTest, FilesThatRealToolsWrite) {
  struct Tool {
    std::string name, command;  // the command writes the file (run in the test's directory)
    std::string restored = "";  // the decoded file's name, when not name: its container's
  };
  const Tool tools[] = {
      {"sox_stereo.wav", "sox -n -r 44100 -c 2 -b 16 sox_stereo.wav synth 1.5 sine 440"},
      {"sox_6ch.wav", "sox -n -r 22050 -c 6 -b 16 sox_6ch.wav synth 1 sine 300"},
      {"sox_8bit.wav", "sox -n -r 8000 -c 1 -b 8 -e unsigned sox_8bit.wav synth 1 sine 300"},
      // Written to a pipe, it cannot go back to fill in its sizes.
      {"sox_piped.wav", "sox -n -t wav -r 8000 -c 1 -b 16 - synth 1 sine 200 > sox_piped.wav"},
      {"espeak.wav", "espeak-ng --stdout 'archives that test themselves' > espeak.wav"},
      // Other containers of the same chunks, named .wav as some sample packs name them:
      // the container is told by its bytes.
      {"sox_w64.wav", "sox -n -t w64 -r 44100 -c 2 -b 24 sox_w64.wav synth 1 sine 440",
       "sox_w64.w64"},
      {"ffmpeg.wav", "ffmpeg -loglevel error -f lavfi -i sine=f=300:d=1 -ac 2 ffmpeg.wav"},
      {"ffmpeg_rf64.wav",
       "ffmpeg -loglevel error -f lavfi -i sine=f=300:d=1 -ac 2 -rf64 always ffmpeg_rf64.wav"},
      {"ffmpeg_w64.wav", "ffmpeg -loglevel error -f lavfi -i sine=f=300:d=1 -f w64 ffmpeg_w64.wav",
       "ffmpeg_w64.w64"},
      {"sndfile_rf64.wav",
       "sndfile-convert -pcm16 sox_stereo.wav s.rf64 && mv s.rf64 sndfile_rf64.wav"},
      {"sndfile_w64.wav", "sndfile-convert -pcm24 sox_stereo.wav s.w64 && mv s.w64 sndfile_w64.wav",
       "sndfile_w64.w64"},
      {"sox.wav", "sox -n -t aiff -r 44100 -c 2 -b 16 sox.wav synth 1 sine 440", "sox.aiff"},
      {"sox_aifc.wav", "sox -n -t aifc -r 22050 -c 1 -b 8 sox_aifc.wav synth 1 sine 440",
       "sox_aifc.aifc"},
      {"ffmpeg_aiff.wav",
       "ffmpeg -loglevel error -f lavfi -i sine=f=300:d=1 -ac 2 -f aiff ffmpeg_aiff.wav",
       "ffmpeg_aiff.aiff"},
      {"sndfile_aiff.wav",
       "sndfile-convert -pcm24 sox_stereo.wav s.aiff && mv s.aiff sndfile_aiff.wav",
       "sndfile_aiff.aiff"},
      // 32-bit integer and float samples, and 16-bit audio in a 24-bit file.
      {"sox_s32.wav", "sox -n -r 44100 -c 2 -b 32 sox_s32.wav synth 1 sine 440 gain -3"},
      {"sox_f32.wav", "sox -n -r 48000 -c 2 -e float -b 32 sox_f32.wav synth 1 sine 440"},
      {"sox_fl32.wav", "sox -n -t aifc -r 44100 -c 1 -e float -b 32 sox_fl32.wav synth 1 sine 440",
       "sox_fl32.aifc"},
      {"ffmpeg_s32.wav",
       "ffmpeg -loglevel error -f lavfi -i sine=f=300:d=1 -ac 2 -af volume=0.9 -c:a pcm_s32le "
       "ffmpeg_s32.wav"},
      {"ffmpeg_f32.wav",
       "ffmpeg -loglevel error -f lavfi -i sine=f=300:d=1 -ac 2 -af volume=0.83 -c:a pcm_f32le "
       "ffmpeg_f32.wav"},
      {"ffmpeg_f32_rf64.wav",
       "ffmpeg -loglevel error -f lavfi -i sine=f=300:d=1 -c:a pcm_f32le -rf64 always "
       "ffmpeg_f32_rf64.wav"},
      {"ffmpeg_fl32.wav",
       "ffmpeg -loglevel error -f lavfi -i sine=f=300:d=1 -c:a pcm_f32be -f aiff ffmpeg_fl32.wav",
       "ffmpeg_fl32.aifc"},
      {"ffmpeg_16in24.wav",
       "ffmpeg -loglevel error -f lavfi -i sine=f=300:d=1 -ac 2 -c:a pcm_s24le ffmpeg_16in24.wav"},
      {"sndfile_s32.wav",
       "sndfile-convert -pcm32 sox_stereo.wav s.wav && mv s.wav sndfile_s32.wav"},
      {"sndfile_f32.wav",
       "sndfile-convert -float32 sox_stereo.wav s.wav && mv s.wav sndfile_f32.wav"},
      {"sndfile_f32_w64.wav",
       "sndfile-convert -float32 sox_stereo.wav s.w64 && mv s.w64 sndfile_f32_w64.wav",
       "sndfile_f32_w64.w64"},
      {"sndfile_s32_aiff.wav",
       "sndfile-convert -pcm32 sox_stereo.wav s.aiff && mv s.aiff sndfile_s32_aiff.wav",
       "sndfile_s32_aiff.aiff"},
  };
  std::vector<std::string> made;
  std::map<std::string, std::string> restored;
  for (const Tool& t : tools) {
    const std::string program = t.command.substr(0, t.command.find(' '));
    if (std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) != 0) continue;
    const std::string command = "cd '" + root_.string() + "' && " + t.command + " 2> /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << t.command;
    made.push_back(t.name);
    restored[t.name] = t.restored.empty() ? t.name : t.restored;
  }
  if (made.empty())
    GTEST_SKIP() << "none of sox, espeak-ng, ffmpeg and sndfile-convert is installed";
  for (const std::string mode : {"-e", "-x"}) {
    SCOPED_TRACE(mode);
    const std::string zaf_dir = "zaf" + mode, back_dir = "back" + mode;
    std::vector<std::string> encode{"-s", mode}, decode{"-s", "-d"}, test{"-s", "-t"};
    for (const std::string& name : made) {
      encode.push_back(name);
      const std::string zaf = name.substr(0, name.size() - 3) + "zaf";
      decode.push_back(zaf_dir + "/" + zaf);
      test.push_back(zaf_dir + "/" + zaf);
    }
    encode.push_back(zaf_dir);
    decode.push_back(back_dir);
    ASSERT_EQ(run(root_, encode).status, 0);
    ASSERT_EQ(run(root_, decode).status, 0);
    for (const std::string& name : made) {
      EXPECT_EQ(read_file(root_ / back_dir / restored[name]), read_file(root_ / name)) << name;
    }
    const Outcome tested = run(root_, test);
    EXPECT_EQ(tested.status, 0);
    EXPECT_TRUE(
        tested.out.ends_with("tested " + std::to_string(made.size()) + " files, 0 damaged\n\n"))
        << tested.out;
  }
}

// WAV files the encoder refuses: the message gives the reason, the status is 1, and no
// output is left.
TEST_F(CliTest, RefusedWavFilesSayWhy) {
  using testing::chunk;
  using testing::fmt_body;
  using testing::riff;
  using Bytes = std::vector<uint8_t>;
  const Bytes audio(4000, 0x11);
  Bytes empty_data{'d', 'a', 't', 'a', 0, 0, 0, 0};
  const Bytes with_list = riff(
      {chunk("fmt ", fmt_body(2, 44100, 16)), chunk("LIST", Bytes(100, 1)), chunk("data", audio)});
  struct Case {
    std::string reason;
    Bytes file;
  };
  const Case cases[] = {
      {"floating-point samples of other than 32 bits",
       riff({chunk("fmt ", fmt_body(2, 44100, 64, 3)), chunk("data", audio)})},
      {"samples of other than 8, 16, 24 or 32 bits",
       riff({chunk("fmt ", fmt_body(2, 44100, 12)), chunk("data", audio)})},
      {"a data chunk of 0 bytes followed by audio",
       testing::concat(riff({chunk("fmt ", fmt_body(2, 44100, 16))}, 36), empty_data, audio)},
      {"a chunk runs past the end of the file", Bytes(with_list.begin(), with_list.begin() + 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    write_file(root_ / "x.wav", std::string(c.file.begin(), c.file.end()));
    const Outcome r = run(root_, {"-e", "x.wav"});
    expect_run(r, BANNER + not_compatible("x.wav (" + c.reason + ")"), 1);
    EXPECT_FALSE(fs::exists(root_ / "x.zaf"));
    EXPECT_TRUE(testing::temporaries(root_).empty());
  }
}

// "-" is standard input, and as the last argument standard output; standard input alone
// goes to standard output. The texts then go to standard error. Round trips through
// pipes give back canonical files, others, and a WAV file whose writer left its length
// open; several files for standard output, and a terminal as standard output, are
// refused.
TEST_F(CliTest, StandardInputAndOutput) {
  Wav canonical = small_wav(10);
  write_file(root_ / "canonical.wav", canonical.bytes());
  write_file(root_ / "listed.wav", listed_wav());
  std::string open = canonical.bytes();
  for (const int at : {4, 40}) open.replace(static_cast<std::size_t>(at), 4, "\xFF\xFF\xFF\xFF");
  write_file(root_ / "open.wav", open);
  const std::string program = std::string("'") + VIZEZU_BINARY + "'";
  for (const std::string name : {"canonical.wav", "listed.wav", "open.wav"}) {
    SCOPED_TRACE(name);
    const std::string command = "cd '" + root_.string() + "' && cat " + name + " | " + program +
                                " -s -e - 2> err1 | " + program + " -s -d - 2> err2 > back.wav";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(root_ / "back.wav"), read_file(root_ / name));
    EXPECT_NE(read_file(root_ / "err1").find("encode -: processing..\r"), std::string::npos);
    EXPECT_NE(read_file(root_ / "err2").find("decode -: processing..\r"), std::string::npos);
  }
  // A file to standard output, and standard input into a directory.
  const std::string to_stdout = "cd '" + root_.string() + "' && " + program +
                                " -s -e listed.wav - > listed.zaf 2> err && cat listed.zaf | " +
                                program + " -s -d - out > /dev/null 2>&1";
  ASSERT_EQ(std::system(to_stdout.c_str()), 0);
  EXPECT_EQ(read_file(root_ / "out" / "stdin.wav"), listed_wav());

  const Outcome several = run(root_, {"-e", "canonical.wav", "listed.wav", "-"});
  EXPECT_EQ(several.status, 1);
  EXPECT_TRUE(
      several.err.ends_with("error: standard output takes one file, not also listed.wav\n\n"))
      << several.err;
  const std::string terminal = run_on_terminal("C", {"-e", "canonical.wav", "-"}, root_);
  EXPECT_NE(terminal.find("error: standard output is a terminal, no place for the output of "
                          "canonical.wav"),
            std::string::npos)
      << terminal;
}

}  // namespace vizezu
