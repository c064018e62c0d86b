// WAV files: the canonical 44-byte header that the decoder writes, and the reader of
// RIFF/WAVE files' chunks.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "format/container.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {

inline constexpr uint32_t WAVE_HEADER_SIZE = 44;

struct WaveHeader {
  std::array<uint8_t, 4> riff_id{};
  uint32_t riff_size = 0;
  std::array<uint8_t, 4> wave_id{};
  std::array<uint8_t, 4> fmt_id{};
  uint32_t fmt_size = 0;
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint32_t byte_rate = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  std::array<uint8_t, 4> data_id{};
  uint32_t data_size = 0;
};

std::array<uint8_t, WAVE_HEADER_SIZE> encode_wave_header(const WaveHeader& h);
WaveHeader decode_wave_header(std::span<const uint8_t, WAVE_HEADER_SIZE> bytes);

// The canonical header the decoder writes for a stream's shape; sizes are computed
// modulo 2^32.
WaveHeader make_wave_header(uint16_t channels, uint32_t sample_rate, uint16_t bits_per_sample,
                            uint32_t samples_per_channel);

// Reads a WAV file's chunks up to the first byte of its audio, its first 12 bytes
// ("RIFF", size, "WAVE") already read into `first`, and returns its layout:
// RIFF/WAVE; "fmt " of format 1, or of WAVE_FORMAT_EXTENSIBLE with the PCM sub-format,
// with 8, 16 or 24 bits (valid bits equal to the container); then "data", with any other
// chunks before and after it. What follows the audio is not examined, except after a
// data chunk of 0 bytes, which must be followed by chunks and not by audio (unless
// examine_after_audio is false: then what follows is never read). A data chunk
// that states more bytes than the file holds, or 0 bytes in a RIFF of size 0 or
// 0xFFFFFFFF, holds the audio to the end of the file. The source is left at the audio.
// Throws as read_audio_layout does.
AudioLayout read_wav_layout(ByteSource& in, std::span<const uint8_t, CONTAINER_ID_SIZE> first,
                            uint64_t head_limit, bool examine_after_audio);

// Whether a file's first bytes are those of a RIFF/WAVE file.
bool is_wav(std::span<const uint8_t, CONTAINER_ID_SIZE> first);

// The same for RF64 and BW64 files, whose sizes may be in a "ds64" chunk, and for Wave64
// files, whose chunks have GUIDs and 64-bit sizes: the same chunks inside.
bool is_rf64(std::span<const uint8_t, CONTAINER_ID_SIZE> first);
AudioLayout read_rf64_layout(ByteSource& in, std::span<const uint8_t, CONTAINER_ID_SIZE> first,
                             uint64_t head_limit, bool examine_after_audio);
bool is_w64(std::span<const uint8_t, CONTAINER_ID_SIZE> first);
AudioLayout read_w64_layout(ByteSource& in, std::span<const uint8_t, CONTAINER_ID_SIZE> first,
                            uint64_t head_limit, bool examine_after_audio);

}  // namespace vizezu
