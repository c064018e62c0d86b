// The canonical 44-byte WAV header and interleaved 8-, 16- and 24-bit PCM samples.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "format/failure.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {

inline constexpr uint32_t WAVE_HEADER_SIZE = 44;
// Most sample bytes a WAV file may hold: what a stream can state.
inline constexpr uint32_t WAVE_MAX_DATA = 0x80000000u;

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

// Where the audio of a WAV file lies, and what is around it. The file is the bytes
// before the audio (its header: RIFF, "fmt ", any other chunks, the data chunk's
// header), the whole sample frames that are coded, and the bytes after them (an
// incomplete sample frame, the pad byte, chunks after the data, bytes after the RIFF).
struct WaveLayout {
  uint16_t channels = 0;
  uint16_t bits_per_sample = 0;
  uint32_t sample_rate = 0;
  uint64_t audio_offset = 0;  // where the data chunk's bytes start
  uint64_t audio_bytes = 0;   // the data chunk's bytes that the file holds, or will hold
  uint64_t coded_bytes = 0;   // the whole sample frames among them
  // The file's length, when the source knows it (then the source can also seek).
  std::optional<uint64_t> file_size;
  // The first audio_offset bytes are the canonical 44-byte header of the coded samples.
  bool canonical_header = false;
  // The bytes before the audio, kept when the source cannot seek to read them again.
  std::vector<uint8_t> head;
  // CRC-32 of the bytes before the audio as they were read.
  uint32_t head_crc = 0;
};

// Reads a WAV file's chunks up to the first byte of its audio and returns its layout:
// RIFF/WAVE; "fmt " of format 1, or of WAVE_FORMAT_EXTENSIBLE with the PCM sub-format,
// with 8, 16 or 24 bits (valid bits equal to the container); then "data", with any other
// chunks before and after it. What follows the audio is not examined, except after a
// data chunk of 0 bytes, which must be followed by chunks and not by audio (unless
// examine_after_audio is false: then what follows is never read). A data chunk
// that states more bytes than the file holds, or 0 bytes in a RIFF of size 0 or
// 0xFFFFFFFF, holds the audio to the end of the file. The source is left at the audio.
// Throws Failure::format, with its reason, for a file it does not take; Failure::read
// when the file ends inside a chunk header; std::bad_alloc when a source that cannot
// seek puts more than head_limit bytes before its audio.
WaveLayout read_wave_layout(ByteSource& in, uint64_t head_limit, bool examine_after_audio = true);

// Reads up to count samples of bytes_per_sample bytes each into raw (resized to what
// was read) and returns the number of whole samples. The buffer grows as data arrives,
// so a header that claims more data than the file holds costs no memory. Throws
// Failure::read when no whole sample was read.
uint32_t read_samples(ByteSource& in, uint32_t bytes_per_sample, uint32_t count,
                      std::vector<uint8_t>& raw);

// Writes interleaved PCM bytes and returns the whole samples written; throws Failure::write
// when not all of them were, or there were none.
uint32_t write_samples(ByteSink& out, uint32_t bytes_per_sample, std::span<const uint8_t> raw);

}  // namespace vizezu
