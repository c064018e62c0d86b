#include "codec/cpu.h"

#include "codec/cpu_testing.h"

namespace vizezu::cpu {

namespace {

Kernels probe_processor() {
  Kernels k = Kernels::baseline;
#ifdef VIZEZU_X86_KERNELS
  // The probe may run before the runtime's own constructors have filled in the model.
  __builtin_cpu_init();
  // The AVX2 check includes the operating system's saving of the upper register halves.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("bmi2")) {
    k = k | Kernels::avx2;
  }
  if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1")) {
    k = k | Kernels::clmul;
  }
#endif
  return k;
}

}  // namespace

Kernels supported() {
  static const Kernels kernels = probe_processor();
  return kernels;
}

namespace detail {

constinit std::atomic<uint8_t> active{UNPROBED};

Kernels probe() {
  // A test may have forced a set in the meantime: that one stays.
  uint8_t expected = UNPROBED;
  active.compare_exchange_strong(expected, static_cast<uint8_t>(supported()),
                                 std::memory_order_relaxed);
  return static_cast<Kernels>(active.load(std::memory_order_relaxed));
}

}  // namespace detail

bool force_kernels_for_testing(Kernels kernels) {
  if (!contains(supported(), kernels)) return false;
  detail::active.store(static_cast<uint8_t>(kernels), std::memory_order_relaxed);
  return true;
}

void reset_kernels_for_testing() {
  detail::active.store(static_cast<uint8_t>(supported()), std::memory_order_relaxed);
}

}  // namespace vizezu::cpu
