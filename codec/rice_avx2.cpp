// The Rice coder's kernels for AVX2's companions BMI1 and BMI2: BMI2 shifts by any
// register without tying up the count register, and BMI1 counts a run of ones in one
// instruction.
#include "codec/kernel_table.h"
#include "codec/rice.h"

#ifdef VIZEZU_X86_KERNELS
namespace vizezu::avx2 {

VIZEZU_TARGET_AVX2 void rice_encode(BitStream& bits, std::span<const int32_t> values) {
  rice_encode_loop(bits, values);
}

VIZEZU_TARGET_AVX2 void rice_decode(BitStream& bits, std::span<int32_t> values) {
  rice_decode_loop(bits, values);
}

}  // namespace vizezu::avx2
#endif
