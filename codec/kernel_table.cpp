#include "codec/kernel_table.h"

#include <array>
#include <utility>

#include "codec/cpu_testing.h"

namespace vizezu {

namespace {

// The table of a set: the set's kernels where it has them, the plain ones elsewhere.
constexpr KernelTable table_of(cpu::Kernels set) {
  KernelTable t{
      .set = set,
      .encode_channel = plain::encode_channel,
      .decode_channel = plain::decode_channel,
      .encode_channel_into = plain::encode_channel_into,
      .decode_channel_from = plain::decode_channel_from,
      .rice_encode = plain::rice_encode,
      .rice_decode = plain::rice_decode,
      .cascade_encode_stages = plain::cascade_encode_stages,
      .cascade_decode_stages = plain::cascade_decode_stages,
      .predictor_residuals = plain::predictor_residuals,
      .predictor_restore = plain::predictor_restore,
      .predictor_restore_pair = plain::predictor_restore_pair,
      .crc32_update = plain::crc32_update,
  };
#ifdef VIZEZU_X86_KERNELS
  if (cpu::contains(set, cpu::Kernels::avx2)) {
    t.encode_channel = avx2::encode_channel;
    t.decode_channel = avx2::decode_channel;
    t.encode_channel_into = avx2::encode_channel_into;
    t.decode_channel_from = avx2::decode_channel_from;
    t.rice_encode = avx2::rice_encode;
    t.rice_decode = avx2::rice_decode;
    t.cascade_encode_stages = avx2::cascade_encode_stages;
    t.cascade_decode_stages = avx2::cascade_decode_stages;
    t.predictor_residuals = avx2::predictor_residuals;
    t.predictor_restore = avx2::predictor_restore;
    t.predictor_restore_pair = avx2::predictor_restore_pair;
  }
  if (cpu::contains(set, cpu::Kernels::clmul)) t.crc32_update = clmul::crc32_update;
#endif
  return t;
}

// Every set's table, indexed by the set, built by the compiler: choosing or forcing a set
// then swaps one pointer, and no thread ever sees a table half filled.
template <uint8_t... SET>
constexpr auto tables_of(std::integer_sequence<uint8_t, SET...>) {
  return std::array<KernelTable, sizeof...(SET)>{table_of(static_cast<cpu::Kernels>(SET))...};
}
constexpr auto TABLES = tables_of(std::make_integer_sequence<uint8_t, cpu::ALL_KERNELS + 1>());

const KernelTable* table_for(cpu::Kernels set) {
  return &TABLES[static_cast<uint8_t>(set)];
}

}  // namespace

namespace detail {

constinit std::atomic<const KernelTable*> active_table{nullptr};

const KernelTable& probe_kernels() {
  // A test may have forced a set in the meantime: that one stays.
  const KernelTable* expected = nullptr;
  active_table.compare_exchange_strong(expected, table_for(cpu::supported()),
                                       std::memory_order_relaxed);
  return *active_table.load(std::memory_order_relaxed);
}

}  // namespace detail

namespace cpu {

bool force_kernels_for_testing(Kernels kernels) {
  if (!contains(supported(), kernels)) return false;
  detail::active_table.store(table_for(kernels), std::memory_order_relaxed);
  return true;
}

void reset_kernels_for_testing() {
  detail::active_table.store(table_for(supported()), std::memory_order_relaxed);
}

}  // namespace cpu

}  // namespace vizezu
