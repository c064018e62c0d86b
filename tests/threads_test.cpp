// Frames are coded on worker threads while one thread reads, writes and prints in frame
// order: whatever the thread count, the output bytes, the console bytes and the point
// of failure must be those of the one-thread run.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "format/failure.h"
#include "format/memory.h"
#include "signals.h"

namespace vizezu {
namespace {

struct Outcome {
  std::vector<uint8_t> output;
  std::string console;
  std::optional<ErrorCode> error;

  bool operator==(const Outcome&) const = default;
};

enum class Direction { encode, decode };

Outcome convert(Direction direction, const std::vector<uint8_t>& input, unsigned threads) {
  Outcome run;
  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* console = open_memstream(&text, &length);
  ConvertOptions options;
  options.display_name = "x";
  options.console = console;
  options.threads = threads;
  try {
    if (direction == Direction::encode) {
      encode_memory(input, run.output, options);
    } else {
      decode_memory(input, run.output, options);
    }
  } catch (const ConversionError& e) {
    run.error = e.code;
  }
  std::fclose(console);
  run.console.assign(text, length);
  std::free(text);
  return run;
}

// Six channels at 100 Hz: frames of 104 samples, so a second of audio makes many.
std::vector<uint8_t> recording(std::size_t frames) {
  std::vector<std::vector<int32_t>> rows;
  for (uint32_t k = 0; k < 6; ++k) rows.push_back(testing::music_row(frames, 90.0 + k, 30000, k));
  return testing::wave_file(6, 100, 16, testing::interleave(rows));
}

// Runs the conversion with one thread and with several; returns the one-thread run.
Outcome expect_same_for_every_thread_count(Direction direction, const std::vector<uint8_t>& input) {
  const Outcome one = convert(direction, input, 1);
  for (unsigned threads : {2u, 3u, 8u}) {
    const Outcome many = convert(direction, input, threads);
    EXPECT_EQ(many.error, one.error) << threads << " threads";
    EXPECT_EQ(many.output, one.output) << threads << " threads";
    EXPECT_EQ(many.console, one.console) << threads << " threads";
  }
  return one;
}

TEST(Threads, OutputAndConsoleDoNotDependOnTheThreadCount) {
  const auto wav = recording(5000);  // 49 frames, the last one short
  const Outcome encoded = expect_same_for_every_thread_count(Direction::encode, wav);
  EXPECT_EQ(encoded.error, std::nullopt);
  const Outcome decoded = expect_same_for_every_thread_count(Direction::decode, encoded.output);
  EXPECT_EQ(decoded.error, std::nullopt);
  EXPECT_EQ(decoded.output, wav);
}

TEST(Threads, FailuresLeaveWhatTheOneThreadRunLeaves) {
  const auto wav = recording(3000);
  const auto stream = convert(Direction::encode, wav, 1).output;
  ASSERT_GT(stream.size(), 2000u);

  // A damaged payload byte in a middle frame: the frames before it are written, the
  // CRC refuses it, and no later frame reaches the output or the console.
  auto damaged = stream;
  damaged[stream.size() / 2] ^= 0x10;
  const Outcome refused = expect_same_for_every_thread_count(Direction::decode, damaged);
  EXPECT_EQ(refused.error, ERR_FORMAT);
  EXPECT_GT(refused.output.size(), 44u);
  EXPECT_LT(refused.output.size(), wav.size() / 2 + 44);

  // Streams cut short (inside a payload or a frame header), and a WAV whose samples end
  // before its header says.
  for (std::size_t cut : {stream.size() / 3, stream.size() / 2 + 3, stream.size() - 1}) {
    const Outcome cut_run = expect_same_for_every_thread_count(
        Direction::decode, std::vector<uint8_t>(stream.begin(), stream.begin() + cut));
    EXPECT_TRUE(cut_run.error == ERR_READ || cut_run.error == ERR_FORMAT) << cut;
  }
  const Outcome short_wav = expect_same_for_every_thread_count(
      Direction::encode, std::vector<uint8_t>(wav.begin(), wav.begin() + wav.size() / 2));
  EXPECT_EQ(short_wav.error, ERR_READ);
}

}  // namespace
}  // namespace vizezu
