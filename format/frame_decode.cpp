/*
 * Restores one frame's PCM: every channel's codes are read into its row, the end position of the
 * stream is checked against the payload, and only then are the rows untransformed and interleaved.
 */
#include "format/frame_decode.h"

#include <span>

#include "format/transform.h"
#include "format/wave.h"

namespace vizezu {

bool codes_fill_payload(const BitStream& bits, uint32_t byte_count) {
  // The codes must end within the last byte. For byte_count 10, bit_pos 73 to 80 passes, and the
  // bits of byte 9 above position bit_pos - 72 must be zero.
  if (bits.bit_pos > uint64_t{byte_count} * 8 || bits.bit_pos + 8 <= uint64_t{byte_count} * 8) {
    return false;
  }
  const uint64_t last = byte_count - 1;
  const unsigned used = static_cast<unsigned>(bits.bit_pos - last * 8);  // 1 .. 8
  return (bits_payload_byte(bits, last) >> used) == 0;
}

void decode_frame_pcm(BitStream& bits, uint32_t byte_count, uint32_t channels, uint32_t samples,
                      uint32_t bps, ChannelBuffers& rows, ChannelScratch& scratch,
                      std::vector<uint8_t>& pcm) {
  alloc_channel_buffers(rows, channels, samples);
  for (uint32_t k = 0; k < channels; ++k) {
    decode_channel_from(bits, std::span<int32_t>(rows.rows[k], samples), scratch);
  }
  // This check comes before the transform, so rows read under a misshapen header never reach pcm.
  if (!codes_fill_payload(bits, byte_count)) throw ConversionError(Failure::format);
  inverse_transform(rows.rows.data(), channels, samples);
  const std::size_t pcm_bytes = std::size_t{samples} * channels * bps;
  if (pcm.capacity() < pcm_bytes) pcm.reserve(pcm_bytes);  // exactly what was charged
  pcm.resize(pcm_bytes);
  join_samples(rows.rows.data(), bps, channels, samples, pcm.data());
}

}  // namespace vizezu
