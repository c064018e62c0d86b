// The stream decoder over a whole compressed stream from memory. Built over format code
// whose CRC-32 comparison never refuses a payload, so that mutated payloads reach the
// Rice decoder, the filters and the inverse transform.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "vizezu/vizezu.hpp"

using namespace vizezu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> wav;
  try {
    decode_memory(std::span<const uint8_t>(data, size), wav, fuzz::quiet_options());
  } catch (const ConversionError& e) {
    fuzz::require(e.failure == Failure::read || e.failure == Failure::format,
                  "a stream fails to read or format");
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // A decoded stream: the canonical header of its shape, then every sample it states.
  fuzz::require(size >= 16, "a decoded stream has a whole header");
  const uint16_t channels = testing::get_le16(data + 4);
  const uint16_t bits = testing::get_le16(data + 6);
  const uint32_t rate = testing::get_le32(data + 8);
  const uint64_t pcm = uint64_t{testing::get_le32(data + 12)} * channels * (bits / 8);
  fuzz::require(pcm <= 0x80000000u, "decoded PCM fits a WAV file");
  const auto header = testing::wave_header(channels, rate, bits, static_cast<uint32_t>(pcm));
  fuzz::require(wav.size() == header.size() + pcm, "the WAV file holds every stated sample");
  fuzz::require(std::equal(header.begin(), header.end(), wav.begin()), "canonical WAV header");
  // Every code takes at least one bit of its payload, and a value becomes at most two
  // bytes of PCM. Only the last frame can end before its stated size (the input ends
  // there), and the bytes it lacks count as zeros: its rows may take up to 8 MiB,
  // 2 Mi values, whatever few bytes it holds.
  fuzz::require(pcm <= 16 * uint64_t{size} + 2 * (uint64_t{2} << 20),
                "output bounded by the input");
  return 0;
}
