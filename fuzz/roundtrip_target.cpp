// Lossless round trip: the input's first byte picks a shape, the rest are its PCM bytes,
// which must encode, decode and come back unchanged, in frames of the expected lengths.
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "vizezu/vizezu.hpp"

using namespace vizezu;

namespace {

// Tiny rates give frames of a few samples, so short inputs hold many frames; the last
// one gives a frame length beyond 32 bits.
constexpr std::array<uint32_t, 8> RATES{1, 2, 3, 100, 1000, 8000, 44100, 0xFFFFFFFFu};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t shape = data[0];
  const uint16_t bits = shape & 1 ? 16 : 8;
  const uint16_t channels = 1 + ((shape >> 1) & 7);
  const uint32_t rate = RATES[(shape >> 4) & 7];
  ConvertOptions options = fuzz::quiet_options();

  const uint32_t data_size = static_cast<uint32_t>(size - 1);
  std::vector<uint8_t> wav = testing::wave_header(channels, rate, bits, data_size);
  wav.insert(wav.end(), data + 1, data + size);

  std::vector<uint8_t> stream;
  std::vector<uint8_t> decoded;
  try {
    stream = encode_memory(wav, options);
    decoded = decode_memory(stream, options);
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const ConversionError&) {
    fuzz::require(false, "PCM encodes and its stream decodes");
  }

  // Frames: the nearest integer to rate x 256/245 samples per channel, the last fewer.
  const uint32_t bytes = bits / 8;
  const uint32_t per_channel = data_size / bytes / channels;
  const uint64_t length = (512 * uint64_t{rate} + 245) / 490;
  const std::vector<testing::FrameRecord> frames = testing::frames_of(stream);
  fuzz::require((frames.empty() ? 16 : frames.back().end()) == stream.size(),
                "frames fill the stream exactly");
  fuzz::require(frames.size() == (per_channel + length - 1) / length, "one frame per frame length");

  const uint32_t pcm = per_channel * channels * bytes;
  std::vector<uint8_t> expected = testing::wave_header(channels, rate, bits, pcm);
  expected.insert(expected.end(), data + 1, data + 1 + pcm);
  fuzz::require(decoded == expected, "the round trip restores every sample");
  return 0;
}
