// The codec's processor-specific kernels as one table of function pointers: one entry
// per hot routine, taken from the set the processor probe chose (codec/cpu.h). Kernels
// are chosen once, so the entry points just call through the table and never ask the
// probe; a test may swap the table for another set's (codec/cpu_testing.h).
//
// Every set has a whole table: where a family is not built (another processor, or
// VIZEZU_MULTIVERSION off) or not run, its entries are the plain kernels. Each set's
// kernels live in files named for it: codec/*_avx2.cpp and codec/crc32_clmul.cpp, beside
// the plain ones in codec/filter_fast.cpp, rice.cpp, cascade.cpp and crc32.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/cpu.h"

namespace vizezu {

struct BitStream;
struct ChannelScratch;
struct CascadePlan;
struct CascadeChannel;
struct ChannelPlan;

struct KernelTable {
  cpu::Kernels set;  // the families whose kernels fill the table

  // The channel transforms of codec/filter.h and codec/channel_coder.h, on rows that are
  // not empty: residuals into the row or into Rice codes, and back.
  void (*encode_channel)(std::span<int32_t> row, ChannelScratch& scratch);
  void (*decode_channel)(std::span<int32_t> row, ChannelScratch& scratch);
  bool (*encode_channel_into)(BitStream& bits, std::span<int32_t> row, ChannelScratch& scratch);
  void (*decode_channel_from)(BitStream& bits, std::span<int32_t> row, ChannelScratch& scratch);

  // The Rice coder of codec/rice.h.
  void (*rice_encode)(BitStream& bits, std::span<const int32_t> values);
  void (*rice_decode)(BitStream& bits, std::span<int32_t> values);

  // The cascade's three adaptive stages over a frame (codec/cascade.h), the long stage's
  // step inlined into them: forward from the linear predictor's residuals, or backward
  // restoring the channel values.
  void (*cascade_encode_stages)(const CascadePlan& plan, std::vector<CascadeChannel>& channels,
                                int32_t* const* rows, uint32_t samples);
  void (*cascade_decode_stages)(const CascadePlan& plan, std::vector<CascadeChannel>& channels,
                                int32_t* const* rows, uint32_t samples);
  // The linear predictor over values begin .. end-1 of a row, in place (a plan of order 1
  // or more; the values before begin are its history, as they are when it starts): the
  // values replaced by its residuals, and restored from them.
  void (*predictor_residuals)(const ChannelPlan& plan, int32_t* row, uint32_t begin, uint32_t end);
  void (*predictor_restore)(const ChannelPlan& plan, int32_t* row, uint32_t begin, uint32_t end);
  // The same over two rows at once, each with its plan (both of order 1 or more).
  void (*predictor_restore_pair)(const ChannelPlan& plan_a, int32_t* row_a,
                                 const ChannelPlan& plan_b, int32_t* row_b, uint32_t begin,
                                 uint32_t end);

  // The CRC-32 register (no preset or final complement) after `length` more bytes: what
  // format/crc32.h's checksums extend by.
  uint32_t (*crc32_update)(uint32_t reg, const uint8_t* bytes, std::size_t length);
};

namespace detail {
// The table in use, or null before the first question. Constant-initialised, so that
// code running before main may ask too; atomic, so that a test's choice and the worker
// threads' reads never race. It only ever points at one of the constant tables.
extern std::atomic<const KernelTable*> active_table;
const KernelTable& probe_kernels();
}  // namespace detail

// The kernels every entry point calls: the probed set's, unless a test forced another.
inline const KernelTable& kernels() {
  const KernelTable* table = detail::active_table.load(std::memory_order_relaxed);
  if (table == nullptr) [[unlikely]]
    return detail::probe_kernels();
  return *table;
}

namespace cpu {
// The set whose kernels the table holds.
inline Kernels active() {
  return kernels().set;
}
}  // namespace cpu

// Each set's kernels, as the tables take them (the cascade's and the channel transforms'
// with the same contracts as the entries above).
namespace plain {  // every routine, for any x86-64 or other processor
void encode_channel(std::span<int32_t> row, ChannelScratch& scratch);
void decode_channel(std::span<int32_t> row, ChannelScratch& scratch);
bool encode_channel_into(BitStream& bits, std::span<int32_t> row, ChannelScratch& scratch);
void decode_channel_from(BitStream& bits, std::span<int32_t> row, ChannelScratch& scratch);
void rice_encode(BitStream& bits, std::span<const int32_t> values);
void rice_decode(BitStream& bits, std::span<int32_t> values);
void cascade_encode_stages(const CascadePlan& plan, std::vector<CascadeChannel>& channels,
                           int32_t* const* rows, uint32_t samples);
void cascade_decode_stages(const CascadePlan& plan, std::vector<CascadeChannel>& channels,
                           int32_t* const* rows, uint32_t samples);
void predictor_residuals(const ChannelPlan& plan, int32_t* row, uint32_t begin, uint32_t end);
void predictor_restore(const ChannelPlan& plan, int32_t* row, uint32_t begin, uint32_t end);
void predictor_restore_pair(const ChannelPlan& plan_a, int32_t* row_a, const ChannelPlan& plan_b,
                            int32_t* row_b, uint32_t begin, uint32_t end);
uint32_t crc32_update(uint32_t reg, const uint8_t* bytes, std::size_t length);
}  // namespace plain

#ifdef VIZEZU_X86_KERNELS
namespace avx2 {  // codec/filter_avx2.cpp, rice_avx2.cpp and cascade_avx2.cpp
void encode_channel(std::span<int32_t> row, ChannelScratch& scratch);
void decode_channel(std::span<int32_t> row, ChannelScratch& scratch);
bool encode_channel_into(BitStream& bits, std::span<int32_t> row, ChannelScratch& scratch);
void decode_channel_from(BitStream& bits, std::span<int32_t> row, ChannelScratch& scratch);
void rice_encode(BitStream& bits, std::span<const int32_t> values);
void rice_decode(BitStream& bits, std::span<int32_t> values);
void cascade_encode_stages(const CascadePlan& plan, std::vector<CascadeChannel>& channels,
                           int32_t* const* rows, uint32_t samples);
void cascade_decode_stages(const CascadePlan& plan, std::vector<CascadeChannel>& channels,
                           int32_t* const* rows, uint32_t samples);
void predictor_residuals(const ChannelPlan& plan, int32_t* row, uint32_t begin, uint32_t end);
void predictor_restore(const ChannelPlan& plan, int32_t* row, uint32_t begin, uint32_t end);
void predictor_restore_pair(const ChannelPlan& plan_a, int32_t* row_a, const ChannelPlan& plan_b,
                            int32_t* row_b, uint32_t begin, uint32_t end);
}  // namespace avx2

namespace clmul {  // codec/crc32_clmul.cpp
uint32_t crc32_update(uint32_t reg, const uint8_t* bytes, std::size_t length);
}  // namespace clmul
#endif

}  // namespace vizezu
