// For tests only: makes the codec take a chosen set of kernels, so that one run can
// check each of them against the reference code. The program never calls these.
#pragma once

#include "codec/cpu.h"
#include "codec/kernel_table.h"

namespace vizezu::cpu {

// Makes every entry point take `kernels`' table until the next call; returns false,
// changing nothing, when this build or processor cannot run them.
bool force_kernels_for_testing(Kernels kernels);

// Back to the table of the kernels the probe chose.
void reset_kernels_for_testing();

}  // namespace vizezu::cpu
