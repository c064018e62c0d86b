#include <gtest/gtest.h>

#include "codec/cpu_testing.h"

namespace vizezu::cpu {
namespace {

// The tests reach every kernel by forcing it, so forcing must refuse any set this
// processor cannot run (the tests then skip instead of dying on an illegal instruction)
// and leave the choice as it was.
TEST(Cpu, ForcingTakesOnlyKernelsTheProcessorRuns) {
  const Kernels all = supported();
  EXPECT_EQ(active(), all);
  Kernels current = all;
  for (unsigned bits = 0; bits < 256; ++bits) {
    const auto set = static_cast<Kernels>(bits);
    const bool runs = contains(all, set);
    ASSERT_EQ(force_kernels_for_testing(set), runs) << bits;
    if (runs) current = set;
    ASSERT_EQ(active(), current) << bits;
  }
  EXPECT_TRUE(force_kernels_for_testing(Kernels::baseline));
  reset_kernels_for_testing();
  EXPECT_EQ(active(), all);
}

}  // namespace
}  // namespace vizezu::cpu
