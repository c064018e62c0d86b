#include "format/stream.h"


#include "codec/filter.h"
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

uint64_t frame_length(uint32_t sample_rate) {
  return (512 * uint64_t{sample_rate} + 245) / 490;
}

void forward_transform(int32_t* const* rows, uint32_t channels, uint32_t count) {
  if (channels < 2) return;
  // Column by column, so that each row is walked in order: first the differences (each
  // from the untransformed right-hand neighbour), then the last channel.
  for (uint32_t j = 0; j + 1 < channels; ++j) {
    int32_t* d = rows[j];
    const int32_t* x = rows[j + 1];
    for (uint32_t i = 0; i < count; ++i) d[i] = wrapping_sub(x[i], d[i]);
  }
  int32_t* last = rows[channels - 1];
  const int32_t* diff = rows[channels - 2];
  for (uint32_t i = 0; i < count; ++i) last[i] = wrapping_sub(last[i], diff[i] / 2);
}

void inverse_transform(int32_t* const* rows, uint32_t channels, uint32_t count) {
  if (channels < 2) return;
  int32_t* last = rows[channels - 1];
  const int32_t* diff = rows[channels - 2];
  for (uint32_t i = 0; i < count; ++i) last[i] = wrapping_add(last[i], diff[i] / 2);
  for (uint32_t j = channels - 1; j-- > 0;) {
    int32_t* d = rows[j];
    const int32_t* x = rows[j + 1];
    for (uint32_t i = 0; i < count; ++i) d[i] = wrapping_sub(x[i], d[i]);
  }
}

}  // namespace vizezu
