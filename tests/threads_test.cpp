// Frames are coded on worker threads while one thread reads, writes and prints in frame
// order: whatever the thread count, the output bytes, the console bytes and the point
// of failure must be those of the one-thread run.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/errors.h"
#include "app/progress.h"
#include "fixtures.h"
#include "format/failure.h"
#include "format/workers.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {
namespace {

using namespace app;

struct Outcome {
  std::vector<uint8_t> output;
  std::string console;
  std::optional<ErrorCode> error;

  bool operator==(const Outcome&) const = default;
};

enum class Direction { encode, decode };

Outcome convert(Direction direction, const std::vector<uint8_t>& input, unsigned threads,
                uint64_t memory_limit = DEFAULT_MEMORY_LIMIT,
                std::shared_ptr<ThreadPool> pool = nullptr) {
  Outcome run;
  testing::File console = testing::temporary_file();
  ConvertOptions options;
  options.threads = threads;
  options.pool = std::move(pool);
  options.memory_limit = memory_limit;
  const bool encoding = direction == Direction::encode;
  const ConsoleLines lines(console.get(), encoding ? MODE_ENCODE : MODE_DECODE, "x", true);
  lines.listen(options);
  try {
    run.output.clear();
    MemorySource source(input);
    MemorySink sink(run.output);
    lines.finished(encoding ? encode(source, sink, options) : decode(source, sink, options));
  } catch (const ConversionError& e) {
    run.error = error_code(e.failure);
  } catch (const std::bad_alloc&) {
    run.error = ERR_MEMORY;
  }
  const std::vector<uint8_t> text = testing::contents(console.get());
  run.console.assign(text.begin(), text.end());
  return run;
}

// Six channels at 100 Hz: frames of 104 samples, so a second of audio makes many.
std::vector<uint8_t> recording(std::size_t frames) {
  std::vector<std::vector<int32_t>> rows;
  for (uint32_t k = 0; k < 6; ++k) rows.push_back(testing::music_row(frames, 90.0 + k, 30000, k));
  return testing::wave_file(6, 100, 16, testing::interleave(rows));
}

// Pools kept from conversion to conversion, failed ones included, as a program that
// converts many files keeps one.
std::shared_ptr<ThreadPool> kept_pool(unsigned threads) {
  static std::map<unsigned, std::shared_ptr<ThreadPool>> pools;
  auto& pool = pools[threads];
  if (!pool) pool = make_thread_pool(threads);
  return pool;
}

// Runs the conversion with one thread and with several, on threads of its own and on a
// pool kept across runs; returns the one-thread run.
Outcome expect_same_for_every_thread_count(Direction direction, const std::vector<uint8_t>& input) {
  const Outcome one = convert(direction, input, 1);
  for (unsigned threads : {2u, 3u, 8u}) {
    for (const bool kept : {false, true}) {
      const Outcome many = convert(direction, input, threads, DEFAULT_MEMORY_LIMIT,
                                   kept ? kept_pool(threads) : nullptr);
      EXPECT_EQ(many.error, one.error) << threads << " threads, kept pool " << kept;
      EXPECT_EQ(many.output, one.output) << threads << " threads, kept pool " << kept;
      EXPECT_EQ(many.console, one.console) << threads << " threads, kept pool " << kept;
    }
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

  // Streams cut short (inside a payload or a frame header, or in the checksum block).
  for (std::size_t cut : {stream.size() / 3, stream.size() / 2 + 3, stream.size() - 1}) {
    const Outcome cut_run = expect_same_for_every_thread_count(
        Direction::decode, std::vector<uint8_t>(stream.begin(), stream.begin() + cut));
    EXPECT_TRUE(cut_run.error == ERR_READ || cut_run.error == ERR_FORMAT) << cut;
  }
}

// ---- The memory budget: fewer frames in flight, never other bytes.

// A frame of the test pipeline, charged as the converters charge theirs: its input and
// the work it is expected to need when it is read, and from the worker what its work
// really needs, which for some frames is more.
struct TestSlot : ChargedSlot {
  std::size_t index = 0;
  uint64_t input = 0;
  uint64_t work = 0;
  bool worked = false;
  uint64_t drop_work() {
    worked = false;
    return input;
  }
  void drop_all() { worked = false; }
};

struct PipelineRun {
  std::vector<std::size_t> finished;
  bool refused = false;  // std::bad_alloc
  uint64_t most_used = 0;
};

constexpr uint64_t EXPECTED_WORK = 30;

PipelineRun run_pipeline(unsigned threads, uint64_t limit, const std::vector<uint64_t>& inputs,
                         const std::vector<uint64_t>& works) {
  MemoryBudget budget(limit + MEMORY_OVERHEAD);
  std::atomic<uint64_t> most_used{0};
  auto note_use = [&] {
    const uint64_t used = budget.used();
    uint64_t seen = most_used.load();
    while (used > seen && !most_used.compare_exchange_weak(seen, used)) {
    }
  };
  PipelineRun run;
  std::size_t next = 0;
  auto read = [&](TestSlot& s, auto& charge) {
    if (next == inputs.size()) return false;
    s.index = next;
    s.input = inputs[next];
    s.work = works[next];
    ++next;
    charge(s, s.input + EXPECTED_WORK);
    note_use();
    return true;
  };
  auto work = [&](TestSlot& s) {
    charge_for_work(s, budget, s.input + s.work);
    note_use();
    s.worked = true;
  };
  auto finish = [&](TestSlot& s) {
    EXPECT_TRUE(s.worked) << "frame " << s.index;
    run.finished.push_back(s.index);
  };
  try {
    run_frames<TestSlot>(threads, nullptr, budget, read, work, finish);
  } catch (const std::bad_alloc&) {
    run.refused = true;
  }
  run.most_used = most_used.load();
  return run;
}

TEST(MemoryBudget, FramesInFlightShrinkToFitDownToOneAtATime) {
  // Frames whose work is 0 to 30 bytes, as expected, or 100, which is more: under budgets
  // from ample down to what the largest frame needs beside the inputs of the frames read
  // ahead of it, every frame is finished, in order, and the budget is never passed.
  std::vector<uint64_t> inputs, works;
  for (uint64_t i = 0; i < 40; ++i) {
    inputs.push_back(1 + i % 5);
    works.push_back(i % 9 == 4 ? 100 : i * 13 % 31);
  }
  std::vector<std::size_t> in_order(inputs.size());
  for (std::size_t i = 0; i < in_order.size(); ++i) in_order[i] = i;
  for (const unsigned threads : {1u, 2u, 3u, 8u}) {
    const uint64_t tightest = 5 + 100 + (2 * threads - 1) * 5;
    for (const uint64_t limit : {uint64_t{100000}, uint64_t{600}, uint64_t{300}, tightest}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, limit " + std::to_string(limit));
      const PipelineRun run = run_pipeline(threads, limit, inputs, works);
      EXPECT_FALSE(run.refused);
      EXPECT_EQ(run.finished, in_order);
      EXPECT_LE(run.most_used, limit);
    }
  }
}

TEST(MemoryBudget, AFrameThatCannotFitAloneIsRefusedAfterTheFramesBeforeIt) {
  for (const unsigned threads : {1u, 3u}) {
    // Its input does not fit; then its work does not.
    for (const auto& [inputs, works] :
         {std::pair<std::vector<uint64_t>, std::vector<uint64_t>>{{10, 10, 500, 10}, {0, 0, 0, 0}},
          {{10, 10, 10, 10}, {0, 0, 500, 0}}}) {
      const PipelineRun run = run_pipeline(threads, 200, inputs, works);
      EXPECT_TRUE(run.refused);
      EXPECT_EQ(run.finished, (std::vector<std::size_t>{0, 1}));
    }
  }
}

// A 16-bit full-scale square wave codes to a payload twice its PCM, past what its frame
// is first allowed: the frame is coded again with more room, alone when other frames
// hold the rest of the budget.
std::vector<uint8_t> square_recording() {
  // Frames of 1044898 samples: two and a half of them.
  return testing::wave_file(1, 1000000, 16, testing::square_row(2500000, 100, -32768, 32767));
}

constexpr uint64_t MiB = uint64_t{1} << 20;

TEST(MemoryBudget, OutputIsTheSameUnderAnyBudgetThatHoldsOneFrame) {
  struct Case {
    const char* name;
    std::vector<uint8_t> wav;
    std::vector<uint64_t> encode_limits, decode_limits;  // from one frame at a time up
  };
  const Case cases[] = {
      {"six channels, many small frames", recording(3000), {3 * MiB, 6 * MiB}, {16 << 10, MiB}},
      {"payloads past their allowance",
       square_recording(),
       {29 * MiB, 45 * MiB, 60 * MiB, 85 * MiB},
       {20 * MiB, 45 * MiB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome encoded = convert(Direction::encode, c.wav, 1);
    ASSERT_EQ(encoded.error, std::nullopt);
    const Outcome decoded = convert(Direction::decode, encoded.output, 1);
    ASSERT_EQ(decoded.output, c.wav);
    for (const unsigned threads : {1u, 3u}) {
      for (const uint64_t limit : c.encode_limits) {
        SCOPED_TRACE(std::to_string(threads) + " threads, limit " + std::to_string(limit));
        EXPECT_EQ(convert(Direction::encode, c.wav, threads, limit + MEMORY_OVERHEAD), encoded);
      }
      for (const uint64_t limit : c.decode_limits) {
        SCOPED_TRACE(std::to_string(threads) + " threads, limit " + std::to_string(limit));
        EXPECT_EQ(convert(Direction::decode, encoded.output, threads, limit + MEMORY_OVERHEAD),
                  decoded);
      }
    }
  }
}

TEST(MemoryBudget, AFrameLargerThanTheBudgetIsTheMemoryError) {
  const auto wav = square_recording();
  const Outcome encoded = convert(Direction::encode, wav, 1);
  for (const unsigned threads : {1u, 3u}) {
    const Outcome e = convert(Direction::encode, wav, threads, 4 * MiB + MEMORY_OVERHEAD);
    EXPECT_EQ(e.error, ERR_MEMORY);
    EXPECT_EQ(e.output.size(), 16u);  // only the stream header was written
    const Outcome d =
        convert(Direction::decode, encoded.output, threads, 2 * MiB + MEMORY_OVERHEAD);
    EXPECT_EQ(d.error, ERR_MEMORY);
    EXPECT_EQ(d.output.size(), 44u);
  }
}

}  // namespace
}  // namespace vizezu
