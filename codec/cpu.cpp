#include "codec/cpu.h"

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

}  // namespace vizezu::cpu
