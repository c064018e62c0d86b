// Micro benchmarks of the codec core on one channel of a music-like signal (one frame
// at 44.1 kHz): the filters and the Rice coder, each against its plain reference, and
// both in the one pass the converters use; the cascade on a stereo frame, and the
// CRC-32 over a payload's bytes. Rates are samples (or bytes) per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "codec/cascade.h"
#include "codec/channel_coder.h"
#include "codec/cpu_testing.h"
#include "codec/filter.h"
#include "codec/rice.h"
#include "fixtures.h"
#include "format/crc32.h"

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

// A stereo frame through the cascade with the long stage's order given as the argument
// (32 for a normal encode, 256 for -x) and twelve fixed coefficients per channel.
template <bool Decode>
void BM_Cascade(benchmark::State& state) {
  CascadePlan plan;
  plan.long_order = static_cast<unsigned>(state.range(0));
  for (uint32_t c = 0; c < 2; ++c) {
    ChannelPlan p;
    p.lpc_order = 12;
    p.lpc_shift = 12;
    const int32_t taps[12] = {5200, -1800, 400, -90, 20, 0, 0, 0, 0, 0, 0, -1};
    for (unsigned i = 0; i < 12; ++i) p.lpc[i] = taps[i];
    plan.channels.push_back(p);
  }
  std::vector<std::vector<int32_t>> input;
  for (uint32_t c = 0; c < 2; ++c) input.push_back(testing::music_row(FRAME, 44100, 32768, 42 + c));
  CascadeScratch scratch;
  if (Decode) {
    int32_t* rows[] = {input[0].data(), input[1].data()};
    cascade_encode(plan, rows, FRAME, scratch);
  }
  auto work = input;
  int32_t* rows[] = {work[0].data(), work[1].data()};
  for (auto _ : state) {
    state.PauseTiming();
    work = input;
    rows[0] = work[0].data();
    rows[1] = work[1].data();
    state.ResumeTiming();
    if (Decode) {
      cascade_decode(plan, rows, FRAME, scratch);
    } else {
      cascade_encode(plan, rows, FRAME, scratch);
    }
    benchmark::DoNotOptimize(work[0].data());
  }
  state.SetItemsProcessed(state.iterations() * FRAME * 2);
}

// The CRC-32 of a stereo 16-bit frame's bytes.
void BM_Crc32(benchmark::State& state) {
  const auto noise = testing::random_row(4 * FRAME, 0, 255, 7);
  const std::vector<uint8_t> bytes(noise.begin(), noise.end());
  for (auto _ : state) benchmark::DoNotOptimize(crc32(bytes.data(), bytes.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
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
BENCHMARK(BM_Cascade<false>)->Name("cascade/encode")->ArgName("long")->Arg(32)->Arg(256);
BENCHMARK(BM_Cascade<true>)->Name("cascade/decode")->ArgName("long")->Arg(32)->Arg(256);
BENCHMARK(BM_Crc32)->Name("crc32");
BENCHMARK(BM_DecodeFrame)
    ->Name("frame/decode")
    ->ArgNames({"channels", "kernels"})
    ->ArgsProduct(
        {{1, 2}, {static_cast<int>(cpu::Kernels::baseline), static_cast<int>(cpu::Kernels::avx2)}});

}  // namespace
}  // namespace vizezu

BENCHMARK_MAIN();
