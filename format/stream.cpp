/*
 * Turns the stream's headers into bytes and back, field by field and little-endian. It also tells
 * the version from the magic, whether the sample count needs 64 bits, and whether the decoder
 * accepts a header. A reader calls decode_stream_header on the first 16 bytes first. When a
 * version-2 count field holds STREAM_COUNT_FOLLOWS, it then calls decode_stream_count on the next
 * 8 bytes. stream_header_acceptable relies on pcm_bytes_of and frame_length to bound what a header
 * may state.
 */
#include "format/stream.h"

#include "format/bytes.h"

namespace vizezu {

namespace {

// The bytes of samples a header states, UINT64_MAX for more than 64 bits can count.
uint64_t pcm_bytes_of(const StreamHeader& h) {
  const uint64_t frame_bytes = uint64_t{h.channels} * bytes_per_sample(h.bits_per_sample);
  // Checks before multiplying, so an overflowing product saturates instead of wrapping. For
  // example, stereo 24-bit gives 6 bytes per frame, and any count above UINT64_MAX / 6 yields
  // UINT64_MAX. frame_bytes is 0 only for 0 channels.
  if (frame_bytes != 0 && h.samples_per_channel > UINT64_MAX / frame_bytes) return UINT64_MAX;
  return h.samples_per_channel * frame_bytes;
}

}  // namespace

bool stream_count_follows(const StreamHeader& h) {
  // A count may fit in 32 bits and still need to follow. For example, 1,000,000,000 stereo 16-bit
  // samples are 4e9 PCM bytes, which is more than 2^31.
  return stream_version(h) == 2 &&
         (h.samples_per_channel >= STREAM_COUNT_FOLLOWS ||
          h.samples_per_channel > STREAM_MAX_COUNT || pcm_bytes_of(h) > STREAM_MAX_COUNT);
}

std::vector<uint8_t> encode_stream_header(const StreamHeader& h) {
  const bool follows = stream_count_follows(h);
  std::vector<uint8_t> b(follows ? STREAM_HEADER_MAX_SIZE : STREAM_HEADER_SIZE);
  for (int i = 0; i < 4; ++i) b[i] = h.magic[i];
  put_le16(&b[4], h.channels);
  put_le16(&b[6], h.bits_per_sample);
  put_le32(&b[8], h.sample_rate);
  // When the count follows, the 32-bit field holds the marker, and the real count is split into
  // its low and high words at bytes 16 and 20.
  put_le32(&b[12], follows ? STREAM_COUNT_FOLLOWS : static_cast<uint32_t>(h.samples_per_channel));
  if (follows) {
    put_le32(&b[16], static_cast<uint32_t>(h.samples_per_channel));
    put_le32(&b[20], static_cast<uint32_t>(h.samples_per_channel >> 32));
  }
  return b;
}

StreamHeader decode_stream_header(std::span<const uint8_t, STREAM_HEADER_SIZE> b) {
  StreamHeader h;
  for (int i = 0; i < 4; ++i) h.magic[i] = b[i];
  h.channels = get_le16(&b[4]);
  h.bits_per_sample = get_le16(&b[6]);
  h.sample_rate = get_le32(&b[8]);
  // This may be the STREAM_COUNT_FOLLOWS marker rather than a count; only decode_stream_count
  // replaces it.
  h.samples_per_channel = get_le32(&b[12]);
  return h;
}

void decode_stream_count(StreamHeader& h, std::span<const uint8_t, STREAM_COUNT_SIZE> b) {
  h.samples_per_channel = get_le32(&b[0]) | uint64_t{get_le32(&b[4])} << 32;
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
  // Any count above 2^48 samples is refused before any product is formed.
  if (version == 0 || !bits_ok || h.samples_per_channel > (uint64_t{1} << 48)) return false;
  // No WAV file could have given these: they would only make the decoder size buffers
  // from nonsense. A count in 64 bits is one that 32 could not state.
  const uint64_t pcm_bytes = pcm_bytes_of(h);
  const bool fits_32 = h.samples_per_channel <= STREAM_MAX_COUNT && pcm_bytes <= STREAM_MAX_COUNT;
  // A rate of 0 passes only for a header with no samples.
  if (h.channels == 0 || (h.sample_rate == 0 && h.samples_per_channel > 0)) return false;
  if (fits_32) return true;
  // A frame's PCM must fit a payload; beyond 32 bits only one frame of all the audio
  // would not.
  const uint64_t frame_pcm =
      frame_length(h.sample_rate) * h.channels * bytes_per_sample(h.bits_per_sample);
  // Beyond 32 bits, only version 2 passes, with at most 2^56 PCM bytes. One full frame's PCM must
  // still stay under 2^31. At 48000 Hz stereo 16-bit, a frame is 50155 × 4 = 200620 bytes.
  return version == 2 && pcm_bytes <= STREAM_MAX_PCM_BYTES && frame_pcm < STREAM_MAX_COUNT;
}

uint64_t frame_length(uint32_t sample_rate) {
  // Adding 245, half of 490, rounds to the nearest integer. At 44100 Hz: (22579200 + 245) / 490 =
  // 46080.
  return (512 * uint64_t{sample_rate} + 245) / 490;
}

}  // namespace vizezu
