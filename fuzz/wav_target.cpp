// The WAV reader and the encoder over a whole WAV file from memory. Whatever the encoder
// takes must come back from the (CRC-checking) decoder as the same samples.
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
  std::vector<uint8_t> stream;
  try {
    encode_memory(std::span<const uint8_t>(data, size), stream, fuzz::quiet_options());
  } catch (const ConversionError& e) {
    fuzz::require(e.failure == Failure::read || e.failure == Failure::format,
                  "a WAV file fails to read or format");
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  fuzz::require(size >= 44, "an encoded WAV file has a whole header");
  const uint16_t channels = testing::get_le16(data + 22);
  const uint32_t rate = testing::get_le32(data + 24);
  const uint16_t bits = testing::get_le16(data + 34);
  const uint32_t data_size = testing::get_le32(data + 40);
  fuzz::require(channels != 0 && (bits == 8 || bits == 16), "only PCM of 8 or 16 bits encodes");
  const uint32_t bytes = bits / 8;
  const uint32_t per_channel = data_size / bytes / channels;
  const uint32_t pcm = per_channel * channels * bytes;
  fuzz::require(pcm <= size - 44, "the encoder read only samples the file holds");

  fuzz::require(stream.size() >= 16 && testing::get_le16(stream.data() + 4) == channels &&
                    testing::get_le16(stream.data() + 6) == bits &&
                    testing::get_le32(stream.data() + 8) == rate &&
                    testing::get_le32(stream.data() + 12) == per_channel,
                "the stream header copies the WAV header");

  std::vector<uint8_t> wav;
  try {
    wav = decode_memory(stream, fuzz::quiet_options());
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const ConversionError&) {
    fuzz::require(false, "an encoded stream decodes");
  }
  auto expected = testing::wave_header(channels, rate, bits, pcm);
  expected.insert(expected.end(), data + 44, data + 44 + pcm);
  fuzz::require(wav == expected, "decoding restores every sample");
  return 0;
}
