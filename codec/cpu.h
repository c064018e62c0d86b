// Which processor-specific kernels the codec runs: the processor is probed once, and each
// entry point that has kernels for newer instruction sets asks here which one to take.
#pragma once

#include <atomic>
#include <cstdint>

// Kernels for newer x86-64 instruction sets are compiled beside the baseline ones, each
// function naming its own instruction set; nothing else in a translation unit is built
// for more than the baseline, so no shared inline function can end up with a wider
// copy. Which one runs is decided at run time by a plain test of the probed set (no
// loader-resolved dispatch).
#if defined(VIZEZU_MULTIVERSION) && defined(__x86_64__) && defined(__GNUC__)
#define VIZEZU_X86_KERNELS 1
// Filters and Rice coder: 256-bit integer vectors, shifts by a register and bit counts.
#define VIZEZU_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2")))
// CRC-32: carry-less multiplication, and the lane extraction of SSE4.1.
#define VIZEZU_TARGET_CLMUL __attribute__((target("pclmul,sse4.1")))
#endif

namespace vizezu::cpu {

// A set of kernel families, one bit each; the empty set is the baseline.
enum class Kernels : uint8_t {
  baseline = 0,
  avx2 = 1,   // filters and Rice coder: AVX2, BMI1 and BMI2
  clmul = 2,  // CRC-32: PCLMULQDQ and SSE4.1
};

constexpr Kernels operator|(Kernels a, Kernels b) {
  return static_cast<Kernels>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}

constexpr bool contains(Kernels set, Kernels k) {
  return (static_cast<uint8_t>(set) & static_cast<uint8_t>(k)) == static_cast<uint8_t>(k);
}

// The kernels this build has and this processor runs.
Kernels supported();

namespace detail {
// The kernels in use, or UNPROBED before the first question. Constant-initialised, so
// that code running before main may ask too; atomic, so that a test's choice and the
// worker threads' reads never race.
inline constexpr uint8_t UNPROBED = 0x80;
extern std::atomic<uint8_t> active;
Kernels probe();
}  // namespace detail

// The kernels the entry points take: supported() unless a test has forced others.
inline Kernels active() {
  const uint8_t k = detail::active.load(std::memory_order_relaxed);
  if (k & detail::UNPROBED) [[unlikely]]
    return detail::probe();
  return static_cast<Kernels>(k);
}

inline bool use(Kernels k) {
  return contains(active(), k);
}

}  // namespace vizezu::cpu
