// The channel kernels for AVX2 (codec/filter_kernels.inc): vector sign operations move
// eight weights at once, and the decoder's register of recent inputs moves on by one
// permutation and one blend.
#include <algorithm>
#include <cstring>

#include "codec/channel_coder.h"
#include "codec/filter.h"
#include "codec/kernel_table.h"
#include "codec/rice.h"

#ifdef VIZEZU_X86_KERNELS
namespace vizezu::avx2 {
#define VIZEZU_KERNEL_TARGET VIZEZU_TARGET_AVX2
#define VIZEZU_KERNEL_PSIGN 1
#include "codec/filter_kernels.inc"
#undef VIZEZU_KERNEL_PSIGN
#undef VIZEZU_KERNEL_TARGET
}  // namespace vizezu::avx2
#endif
