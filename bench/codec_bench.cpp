// Micro benchmarks of the codec core on one channel of a music-like signal (one frame
// at 44.1 kHz): the filters and the Rice coder, each against its plain reference, and
// both in the one pass the converters use. Rates are samples per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "codec/channel_coder.h"
#include "codec/cpu_testing.h"
#include "codec/filter.h"
#include "codec/rice.h"
#include "fixtures.h"

namespace vizezu {
namespace {

constexpr std::size_t FRAME = 46080;

const std::vector<int32_t>& signal() {
  static const auto row = testing::music_row(FRAME, 44100, 32768, 42);
  return row;
}

const std::vector<int32_t>& residuals() {
  static const auto row = [] {
    auto r = signal();
    encode_channel(r);
    return r;
  }();
  return row;
}

BitStream coded() {
  BitStream bits;
  bits_init_write(bits);
  rice_encode(bits, residuals());
  BitStream in;
  bits_init_read(in, bits_byte_count(bits));
  std::memcpy(in.data.get(), bits.data.get(), in.length);
  return in;
}

template <void (*Transform)(std::span<int32_t>), bool Decode>
void BM_Filter(benchmark::State& state) {
  std::vector<int32_t> row;
  for (auto _ : state) {
    state.PauseTiming();
    row = Decode ? residuals() : signal();
    state.ResumeTiming();
    Transform(row);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAME);
}

template <void (*Encode)(BitStream&, std::span<const int32_t>)>
void BM_RiceEncode(benchmark::State& state) {
  BitStream bits;
  for (auto _ : state) {
    bits_init_write(bits);
    Encode(bits, residuals());
    benchmark::DoNotOptimize(bits.bit_pos);
  }
  state.SetItemsProcessed(state.iterations() * FRAME);
}

template <void (*Decode)(BitStream&, std::span<int32_t>)>
void BM_RiceDecode(benchmark::State& state) {
  BitStream in = coded();
  std::vector<int32_t> row(FRAME);
  for (auto _ : state) {
    in.bit_pos = 0;
    Decode(in, row);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAME);
}

// One channel as the converters code it: filter and Rice coder in one pass.
void BM_EncodeChannel(benchmark::State& state) {
  BitStream bits;
  ChannelScratch scratch;
  std::vector<int32_t> row = signal();
  for (auto _ : state) {
    bits_restart_write(bits);
    benchmark::DoNotOptimize(encode_channel_into(bits, row, scratch));
    benchmark::DoNotOptimize(bits.bit_pos);
  }
  state.SetItemsProcessed(state.iterations() * FRAME);
}

void BM_DecodeChannel(benchmark::State& state) {
  BitStream in = coded();
  ChannelScratch scratch;
  std::vector<int32_t> row(FRAME);
  for (auto _ : state) {
    in.bit_pos = 0;
    decode_channel_from(in, row, scratch);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAME);
}

// A frame of `channels` channels as the decoder restores it, each channel a different
// music-like signal, with the kernel set given as the second argument (skipped where
// the processor lacks it); the rate counts every channel's values.
void BM_DecodeFrame(benchmark::State& state) {
  const auto channels = static_cast<std::size_t>(state.range(0));
  if (!cpu::force_kernels_for_testing(static_cast<cpu::Kernels>(state.range(1)))) {
    state.SkipWithError("this processor lacks the kernel set");
    return;
  }
  BitStream out;
  bits_init_write(out);
  ChannelScratch scratch;
  for (std::size_t k = 0; k < channels; ++k) {
    auto row = testing::music_row(FRAME, 44100, 32768, 42 + static_cast<uint32_t>(k));
    if (!encode_channel_into(out, row, scratch)) state.SkipWithError("a residual has no code");
  }
  BitStream in;
  bits_init_read(in, bits_byte_count(out));
  std::memcpy(in.data.get(), out.data.get(), in.length);
  std::vector<int32_t> storage(channels * FRAME);
  std::vector<int32_t*> rows;
  for (std::size_t k = 0; k < channels; ++k) rows.push_back(storage.data() + k * FRAME);
  for (auto _ : state) {
    in.bit_pos = 0;
    for (int32_t* row : rows) decode_channel_from(in, std::span<int32_t>(row, FRAME), scratch);
    benchmark::DoNotOptimize(storage.data());
  }
  cpu::reset_kernels_for_testing();
  state.SetItemsProcessed(state.iterations() * FRAME * channels);
}

BENCHMARK(BM_Filter<encode_channel, false>)->Name("filter/encode");
BENCHMARK(BM_Filter<reference::encode_channel, false>)->Name("filter/encode_reference");
BENCHMARK(BM_Filter<decode_channel, true>)->Name("filter/decode");
BENCHMARK(BM_Filter<reference::decode_channel, true>)->Name("filter/decode_reference");
BENCHMARK(BM_RiceEncode<rice_encode>)->Name("rice/encode");
BENCHMARK(BM_RiceEncode<reference::rice_encode>)->Name("rice/encode_reference");
BENCHMARK(BM_RiceDecode<rice_decode>)->Name("rice/decode");
BENCHMARK(BM_RiceDecode<reference::rice_decode>)->Name("rice/decode_reference");
BENCHMARK(BM_EncodeChannel)->Name("channel/encode");
BENCHMARK(BM_DecodeChannel)->Name("channel/decode");
BENCHMARK(BM_DecodeFrame)
    ->Name("frame/decode")
    ->ArgNames({"channels", "kernels"})
    ->ArgsProduct(
        {{1, 2}, {static_cast<int>(cpu::Kernels::baseline), static_cast<int>(cpu::Kernels::avx2)}});

}  // namespace
}  // namespace vizezu

BENCHMARK_MAIN();
