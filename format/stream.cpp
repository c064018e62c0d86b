#include "format/stream.h"

#include "format/bytes.h"

namespace vizezu {

std::array<uint8_t, STREAM_HEADER_SIZE> encode_stream_header(const StreamHeader& h) {
  std::array<uint8_t, STREAM_HEADER_SIZE> b{};
  for (int i = 0; i < 4; ++i) b[i] = h.magic[i];
  put_le16(&b[4], h.channels);
  put_le16(&b[6], h.bits_per_sample);
  put_le32(&b[8], h.sample_rate);
  put_le32(&b[12], h.samples_per_channel);
  return b;
}

StreamHeader decode_stream_header(std::span<const uint8_t, STREAM_HEADER_SIZE> b) {
  StreamHeader h;
  for (int i = 0; i < 4; ++i) h.magic[i] = b[i];
  h.channels = get_le16(&b[4]);
  h.bits_per_sample = get_le16(&b[6]);
  h.sample_rate = get_le32(&b[8]);
  h.samples_per_channel = get_le32(&b[12]);
  return h;
}

std::array<uint8_t, FRAME_HEADER_SIZE> encode_frame_header(const FrameHeader& h) {
  std::array<uint8_t, FRAME_HEADER_SIZE> b{};
  put_le32(&b[0], h.crc);
  put_le32(&b[4], h.byte_count);
  return b;
}

FrameHeader decode_frame_header(std::span<const uint8_t, FRAME_HEADER_SIZE> b) {
  return {get_le32(&b[0]), get_le32(&b[4])};
}

unsigned stream_version(const StreamHeader& h) {
  if (h.magic == STREAM_MAGIC) return 1;
  if (h.magic == STREAM_MAGIC_2) return 2;
  return 0;
}

bool stream_header_acceptable(const StreamHeader& h) {
  const unsigned version = stream_version(h);
  const bool bits_ok = h.bits_per_sample == 8 || h.bits_per_sample == 16 ||
                       (version == 2 && (h.bits_per_sample == 24 || h.bits_per_sample == 32 ||
                                         h.bits_per_sample == FLOAT32_SAMPLES));
  if (version == 0 || h.samples_per_channel > STREAM_MAX_COUNT || !bits_ok) return false;
  // No WAV file could have given these: they would only make the decoder size buffers
  // from nonsense.
  const uint64_t pcm_bytes =
      uint64_t{h.samples_per_channel} * h.channels * bytes_per_sample(h.bits_per_sample);
  return h.channels != 0 && !(h.sample_rate == 0 && h.samples_per_channel > 0) &&
         pcm_bytes <= STREAM_MAX_COUNT;
}

uint64_t frame_length(uint32_t sample_rate) {
  return (512 * uint64_t{sample_rate} + 245) / 490;
}

}  // namespace vizezu
