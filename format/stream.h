// The compressed stream: a 16-byte StreamHeader, then frames, each an 8-byte FrameHeader
// and a payload of byte_count bytes. All fields are little-endian; records are encoded
// and decoded field by field, never copied as structs.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vizezu {

// The fourth byte of the magic is the stream's version: 1 for the Rice-coded stream of
// 8 and 16-bit audio, 2 for the cascade-coded one that also carries 24-bit audio.
inline constexpr std::array<uint8_t, 4> STREAM_MAGIC{'Z', 'A', 'F', 0x01};
inline constexpr std::array<uint8_t, 4> STREAM_MAGIC_2{'Z', 'A', 'F', 0x02};
inline constexpr uint32_t STREAM_HEADER_SIZE = 16;
inline constexpr uint32_t FRAME_HEADER_SIZE = 8;
// Largest samples_per_channel and byte_count a stream may state in 32 bits.
inline constexpr uint32_t STREAM_MAX_COUNT = 0x80000000u;
// A second-version stream of more audio than that states this sample count, which no
// other reader takes; the 64-bit count follows the 16 bytes, and the frames follow it.
inline constexpr uint32_t STREAM_COUNT_FOLLOWS = 0xFFFFFFFFu;
inline constexpr uint32_t STREAM_COUNT_SIZE = 8;
inline constexpr uint32_t STREAM_HEADER_MAX_SIZE = STREAM_HEADER_SIZE + STREAM_COUNT_SIZE;
// Most PCM bytes a 64-bit count may give: far beyond any file, and every product of the
// converters' 64-bit arithmetic stays in range.
inline constexpr uint64_t STREAM_MAX_PCM_BYTES = uint64_t{1} << 56;

struct StreamHeader {
  std::array<uint8_t, 4> magic = STREAM_MAGIC;
  uint16_t channels = 0;
  uint16_t bits_per_sample = 0;
  uint32_t sample_rate = 0;
  uint64_t samples_per_channel = 0;
};

struct FrameHeader {
  uint32_t crc = 0;
  uint32_t byte_count = 0;
};

// Whether a header states its count in 64 bits: a second-version stream of more than
// 2^31 samples or PCM bytes.
bool stream_count_follows(const StreamHeader& h);

// The header's bytes: 16, or 24 when its count follows them.
std::vector<uint8_t> encode_stream_header(const StreamHeader& h);

// The first 16 bytes; a count field of STREAM_COUNT_FOLLOWS stays as it is until
// decode_stream_count reads the 8 bytes behind them.
StreamHeader decode_stream_header(std::span<const uint8_t, STREAM_HEADER_SIZE> bytes);
void decode_stream_count(StreamHeader& h, std::span<const uint8_t, STREAM_COUNT_SIZE> bytes);

// The stream's version from its magic: 1, 2, or 0 for neither.
unsigned stream_version(const StreamHeader& h);

// Whether the decoder takes a stream header: a magic of version 1 with 8 or 16 bits or
// of version 2 with 8, 16, 24 or 32 bits or 32-bit float, a sample count and PCM size
// within what a stream may state (in 32 bits, or in 64 only where 32 cannot), at least
// one channel, and a sample rate wherever there are samples.
bool stream_header_acceptable(const StreamHeader& h);
std::array<uint8_t, FRAME_HEADER_SIZE> encode_frame_header(const FrameHeader& h);
FrameHeader decode_frame_header(std::span<const uint8_t, FRAME_HEADER_SIZE> bytes);

// The double nearest to 256/245: a frame lasts 256/245 seconds.
inline constexpr double FRAME_TIME = 1.0448979591836736;

// Samples per channel in a full frame: sample_rate x FRAME_TIME rounded to the nearest
// integer (no rate gives a tie), computed in its exact integer form
// floor((512 x rate + 245) / 490), which equals the double product rounded at every
// 32-bit rate and does not depend on the floating-point rounding mode. Wider than 32
// bits, because rates above about 4.11e9 give lengths that do not fit; such a frame
// simply holds the whole stream.
uint64_t frame_length(uint32_t sample_rate);

// In the second version, bits_per_sample with this bit set: IEEE 754 floating-point
// samples of the remaining bits (32).
inline constexpr uint16_t SAMPLE_FLOAT = 0x100;
inline constexpr uint16_t FLOAT32_SAMPLES = SAMPLE_FLOAT | 32;

inline bool float_samples(uint32_t bits_per_sample) {
  return (bits_per_sample & SAMPLE_FLOAT) != 0;
}

// Bytes per PCM sample: 1 for 8 bits, 2 for 16 bits, 3 for 24 bits, 4 for 32 bits
// (integer or float).
inline uint32_t bytes_per_sample(uint32_t bits_per_sample) {
  const uint32_t bits = bits_per_sample & 0xFF;
  return bits == 8 ? 1 : bits == 24 ? 3 : bits == 32 ? 4 : 2;
}

}  // namespace vizezu
