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
#include <algorithm>
#include <cstring>
#include <memory>

#include "codec/channel_coder.h"
#include "codec/cpu.h"
#include "codec/filter.h"
#include "codec/rice.h"

#if defined(__clang__)
#define VIZEZU_SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define VIZEZU_SHUFFLE(a, b, ...) __builtin_shuffle(a, b, S8{__VA_ARGS__})
#endif

namespace vizezu {

namespace {

// The kernels are compiled for AVX2 as well as for the baseline where the build allows
// it, and each call takes the one codec/cpu.h chose.
#ifdef VIZEZU_X86_KERNELS
namespace avx2 {
#define VIZEZU_KERNEL_PSIGN 1
#define VIZEZU_KERNEL_TARGET VIZEZU_TARGET_AVX2
#include "codec/filter_kernels.inc"
#undef VIZEZU_KERNEL_TARGET
#undef VIZEZU_KERNEL_PSIGN
}  // namespace avx2
#endif

namespace portable {
#define VIZEZU_KERNEL_TARGET
#include "codec/filter_kernels.inc"
#undef VIZEZU_KERNEL_TARGET
}  // namespace portable

// Residuals as the row holds them, for decode.
struct RowResiduals {
  static constexpr bool NEGATED = false;
  const int32_t* row;
  std::size_t t = 0;
  [[gnu::always_inline]] int32_t next() { return row[t++]; }
};

// Residuals from a Rice reader, negated, for decode.
struct RiceResiduals {
  static constexpr bool NEGATED = true;
  RiceReader reader;
  [[gnu::always_inline]] int32_t next() { return reader.next_negated(); }
};

}  // namespace

namespace {

// Residuals written back into the row, for encode_channel.
struct RowSink {
  static constexpr std::size_t BLOCK = 4096;
  int32_t* row;
  void reserve() {}
  [[gnu::always_inline]] void put(int32_t r) { *row++ = r; }
};

template <class Residuals>
void encode_with(std::span<int32_t> row, Residuals& residuals, ChannelScratch& scratch) {
  const std::size_t n = row.size();
  const std::size_t padded = n + FILTER_ORDER + 2;
  // Only the entries before and after the inputs are read before being written.
  uint32_t* inputs = scratch.get(4 * padded);
  uint32_t* signs = inputs + padded;
  for (uint32_t* a : {inputs, signs}) {
    std::fill(a, a + FILTER_ORDER, 0u);
    std::fill(a + FILTER_ORDER + n, a + padded, 0u);
  }
  uint32_t* changes = signs + padded;
#ifdef VIZEZU_X86_KERNELS
  if (cpu::use(cpu::Kernels::avx2)) return avx2::encode(row, residuals, inputs, signs, changes);
#endif
  portable::encode(row, residuals, inputs, signs, changes);
}

}  // namespace

void encode_channel(std::span<int32_t> row) {
  if (row.empty()) return;
  RowSink residuals{row.data()};
  ChannelScratch scratch;
  encode_with(row, residuals, scratch);
}

bool encode_channel_into(BitStream& bits, std::span<int32_t> row, ChannelScratch& scratch) {
  if (row.empty()) return true;
  RiceWriter writer(bits);
  encode_with(row, writer, scratch);
  writer.finish();
  return !writer.lost();
}

namespace {

// How far ahead of the filter the residuals are read (see decode): four ahead makes a
// Rice-coded channel about 1.18x as fast; for residuals in memory one is best.
template <std::size_t AHEAD, class Residuals>
void decode_with(std::span<int32_t> row, Residuals& residuals, ChannelScratch& scratch) {
  // Steps read only entries already written, or the zeros before the channel's start.
  const std::size_t padded = row.size() + FILTER_ORDER;
  uint32_t* inputs = scratch.get(2 * padded);
  uint32_t* signs = inputs + padded;
  std::fill(inputs, inputs + FILTER_ORDER, 0u);
  std::fill(signs, signs + FILTER_ORDER, 0u);
#ifdef VIZEZU_X86_KERNELS
  if (cpu::use(cpu::Kernels::avx2)) return avx2::decode<AHEAD>(row, residuals, inputs, signs);
#endif
  portable::decode<AHEAD>(row, residuals, inputs, signs);
}

}  // namespace

void decode_channel(std::span<int32_t> row) {
  if (row.empty()) return;
  RowResiduals residuals{row.data()};
  ChannelScratch scratch;
  decode_with<1>(row, residuals, scratch);
}

void decode_channel_from(BitStream& bits, std::span<int32_t> row, ChannelScratch& scratch) {
  if (row.empty()) return;
  RiceResiduals residuals{RiceReader(bits)};
  decode_with<4>(row, residuals, scratch);
  bits.bit_pos = residuals.reader.position();
}

}  // namespace vizezu
