// Runs a test once for each kernel set it is instantiated with, the codec forced to take
// that set: every run checks the baseline kernels and, where the processor has them, the
// ones for newer instruction sets against the same references.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "codec/cpu_testing.h"

namespace vizezu::testing {

inline std::string kernel_name(cpu::Kernels k) {
  switch (k) {
    case cpu::Kernels::baseline:
      return "baseline";
    case cpu::Kernels::avx2:
      return "avx2";
    case cpu::Kernels::clmul:
      return "clmul";
  }
  return "set" + std::to_string(static_cast<int>(k));
}

}  // namespace vizezu::testing

namespace vizezu::cpu {
// Names the set in test failures.
inline void PrintTo(Kernels k, std::ostream* os) {
  *os << testing::kernel_name(k);
}
}  // namespace vizezu::cpu

namespace vizezu::testing {

class EachKernel : public ::testing::TestWithParam<cpu::Kernels> {
 protected:
  void SetUp() override {
    if (!cpu::force_kernels_for_testing(GetParam())) {
      GTEST_SKIP() << "this build or processor has no " << kernel_name(GetParam()) << " kernels";
    }
  }
  void TearDown() override { cpu::reset_kernels_for_testing(); }
};

struct KernelName {
  std::string operator()(const ::testing::TestParamInfo<cpu::Kernels>& info) const {
    return kernel_name(info.param);
  }
};

}  // namespace vizezu::testing
