// The channel transforms of the product. They compute exactly what filter_encode and
// filter_decode compute step by step, rearranged so that a step does not wait for the
// previous one to finish:
//
// - The encoder knows every filter input in advance; only the weights depend on the
//   residuals. The weights after step t are w + d*G (d = +1, -1 or 0 by the residual's
//   sign, G the step's sign entries), so the next prediction is w.H' + d*(G.H'), and both
//   dot products run while the residual of step t is still being found.
// - The decoder knows every residual, hence every weight change's sign, in advance; only
//   the newest input of a step is unknown until the previous step ends. So the next
//   prediction is split into the 30 products whose inputs are at least two steps old,
//   computed a step ahead, the product of the input one step old, and the one product
//   with the input just restored.
//
// Sign entries are not kept as the reference keeps them: the entry of an input p is
// -sign(p), doubled for the two inputs before the last two and quadrupled for the last
// two, which is what halving them as they age leaves. The storage's window copy only
// moves entries and so does not appear here at all. Weights are kept in vector registers
// (GCC/Clang vector extensions: eight 32-bit lanes, lowered to whatever the target has).
//
// The kernels are in codec/filter_kernels.inc, built here for the baseline (the plain
// twins of codec/filter_avx2.cpp's); the entry points below call whichever set the
// kernel table holds.
#include "codec/filter.h"

#include <algorithm>
#include <cstring>

#include "codec/channel_coder.h"
#include "codec/kernel_table.h"
#include "codec/rice.h"

namespace vizezu {

namespace plain {
#define VIZEZU_KERNEL_TARGET
#include "codec/filter_kernels.inc"
#undef VIZEZU_KERNEL_TARGET
}  // namespace plain

void encode_channel(std::span<int32_t> row) {
  if (row.empty()) return;
  ChannelScratch scratch;
  kernels().encode_channel(row, scratch);
}

bool encode_channel_into(BitStream& bits, std::span<int32_t> row, ChannelScratch& scratch) {
  if (row.empty()) return true;
  return kernels().encode_channel_into(bits, row, scratch);
}

void decode_channel(std::span<int32_t> row) {
  if (row.empty()) return;
  ChannelScratch scratch;
  kernels().decode_channel(row, scratch);
}

void decode_channel_from(BitStream& bits, std::span<int32_t> row, ChannelScratch& scratch) {
  if (row.empty()) return;
  kernels().decode_channel_from(bits, row, scratch);
}

}  // namespace vizezu
