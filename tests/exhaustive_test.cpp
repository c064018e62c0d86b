// Checks over every 32-bit value, too slow for every test run: CTest gives them the
// label "exhaustive", which the presets' runs leave out and CI runs once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "format/stream.h"

namespace vizezu {
namespace {

// A frame holds sample_rate x FRAME_TIME samples rounded to the nearest integer:
// frame_length computes it in integers, which must give the double product at every
// rate.
TEST(FrameLength, IsTheRoundedDoubleProductAtEveryRate) {
  constexpr uint64_t end = uint64_t{1} << 32;
  const unsigned parts = std::max(1u, std::thread::hardware_concurrency());
  std::vector<uint64_t> first_bad(parts, end);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < parts; ++t) {
    threads.emplace_back([&, t] {
      const uint64_t from = end / parts * t;
      const uint64_t to = t + 1 == parts ? end : end / parts * (t + 1);
      for (uint64_t rate = from; rate < to; ++rate) {
        const double product = static_cast<double>(rate) * FRAME_TIME;
        if (frame_length(static_cast<uint32_t>(rate)) !=
            static_cast<uint64_t>(std::nearbyint(product))) {
          first_bad[t] = rate;
          return;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const uint64_t bad : first_bad) EXPECT_EQ(bad, end) << "first rate that differs: " << bad;
}

}  // namespace
}  // namespace vizezu
