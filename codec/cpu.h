// The processor probe: which kernel families this build has and this processor runs.
// The probe runs once; codec/kernel_table.h turns its answer into the table of kernels
// every entry point calls through.
#pragma once

#include <cstdint>

// Kernels for newer x86-64 instruction sets are compiled beside the baseline ones, each
// function naming its own instruction set; nothing else in a translation unit is built
// for more than the baseline, so no shared inline function can end up with a wider
// copy. Which one runs is decided at run time by the table the probe chose (no
// loader-resolved dispatch).
#if defined(VIZEZU_MULTIVERSION) && defined(__x86_64__) && defined(__GNUC__)
#define VIZEZU_X86_KERNELS 1
// Filters, Rice coder and cascade: 256-bit integer vectors, shifts by a register and bit
// counts.
#define VIZEZU_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2")))
// CRC-32: carry-less multiplication, and the lane extraction of SSE4.1.
#define VIZEZU_TARGET_CLMUL __attribute__((target("pclmul,sse4.1")))
#endif

namespace vizezu::cpu {

// A set of kernel families, one bit each; the empty set is the baseline.
enum class Kernels : uint8_t {
  baseline = 0,
  avx2 = 1,   // filters, Rice coder and cascade: AVX2, BMI1 and BMI2 (codec/*_avx2.cpp)
  clmul = 2,  // CRC-32: PCLMULQDQ and SSE4.1 (codec/crc32_clmul.cpp)
};

// Every family there is: the sets are the subsets of this.
inline constexpr uint8_t ALL_KERNELS = 3;

constexpr Kernels operator|(Kernels a, Kernels b) {
  return static_cast<Kernels>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}

constexpr bool contains(Kernels set, Kernels k) {
  return (static_cast<uint8_t>(set) & static_cast<uint8_t>(k)) == static_cast<uint8_t>(k);
}

// The kernels this build has and this processor runs, probed on the first question.
Kernels supported();

}  // namespace vizezu::cpu
