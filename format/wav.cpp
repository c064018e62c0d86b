/*
 * Converts the canonical 44-byte WAV header between its fields and little-endian bytes:
 * make_wave_header fills the fields for a stream's shape, encode_wave_header gives the bytes to
 * write, and decode_wave_header reads the same fixed offsets back.
 */
#include "format/wav.h"

#include <algorithm>
#include <cstring>

#include "format/bytes.h"
#include "format/stream.h"

namespace vizezu {

namespace {

// The four characters of a literal such as "RIFF", without its terminating null.
constexpr std::array<uint8_t, 4> tag(const char (&s)[5]) {
  return {static_cast<uint8_t>(s[0]), static_cast<uint8_t>(s[1]), static_cast<uint8_t>(s[2]),
          static_cast<uint8_t>(s[3])};
}

}  // namespace

// Offsets: RIFF id and size at 0 and 4, "WAVE" at 8, the fmt chunk's id, size and 16 bytes of
// fields from 12, and the data id and size at 36 and 40.
std::array<uint8_t, WAVE_HEADER_SIZE> encode_wave_header(const WaveHeader& h) {
  std::array<uint8_t, WAVE_HEADER_SIZE> b{};
  std::memcpy(&b[0], h.riff_id.data(), 4);
  put_le32(&b[4], h.riff_size);
  std::memcpy(&b[8], h.wave_id.data(), 4);
  std::memcpy(&b[12], h.fmt_id.data(), 4);
  put_le32(&b[16], h.fmt_size);
  put_le16(&b[20], h.format_tag);
  put_le16(&b[22], h.channels);
  put_le32(&b[24], h.sample_rate);
  put_le32(&b[28], h.byte_rate);
  put_le16(&b[32], h.block_align);
  put_le16(&b[34], h.bits_per_sample);
  std::memcpy(&b[36], h.data_id.data(), 4);
  put_le32(&b[40], h.data_size);
  return b;
}

// No identifier or size is checked here; decoding 44 bytes and encoding the result gives the same
// bytes back.
WaveHeader decode_wave_header(std::span<const uint8_t, WAVE_HEADER_SIZE> b) {
  WaveHeader h;
  std::memcpy(h.riff_id.data(), &b[0], 4);
  h.riff_size = get_le32(&b[4]);
  std::memcpy(h.wave_id.data(), &b[8], 4);
  std::memcpy(h.fmt_id.data(), &b[12], 4);
  h.fmt_size = get_le32(&b[16]);
  h.format_tag = get_le16(&b[20]);
  h.channels = get_le16(&b[22]);
  h.sample_rate = get_le32(&b[24]);
  h.byte_rate = get_le32(&b[28]);
  h.block_align = get_le16(&b[32]);
  h.bits_per_sample = get_le16(&b[34]);
  std::memcpy(h.data_id.data(), &b[36], 4);
  h.data_size = get_le32(&b[40]);
  return h;
}

WaveHeader make_wave_header(uint16_t channels, uint32_t sample_rate, uint16_t bits_per_sample,
                            uint32_t samples_per_channel) {
  const uint32_t bps = bytes_per_sample(bits_per_sample);
  WaveHeader h;
  h.riff_id = tag("RIFF");
  h.wave_id = tag("WAVE");
  h.fmt_id = tag("fmt ");
  h.fmt_size = 16;
  // Tag 3 when float_samples says the samples are floating point, else 1 for integer PCM.
  h.format_tag = float_samples(bits_per_sample) ? 3 : 1;
  h.channels = channels;
  h.sample_rate = sample_rate;
  // For 2 channels of 2 bytes at 44100 Hz: byte_rate 176400, block_align 4.
  h.byte_rate = sample_rate * channels * bps;
  h.block_align = static_cast<uint16_t>(channels * bps);
  // Only the low 8 bits of bits_per_sample are stored.
  h.bits_per_sample = static_cast<uint16_t>(bits_per_sample & 0xFF);
  h.data_id = tag("data");
  h.data_size = samples_per_channel * channels * bps;
  // 36 is the 44-byte header less the 8 bytes of the RIFF id and size.
  h.riff_size = h.data_size + 36;
  return h;
}

}  // namespace vizezu
