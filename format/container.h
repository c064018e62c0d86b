// What the converters need of an input file, whatever its container: the sample format,
// where the audio lies, and the bytes around it to keep. Each container is read by a file
// of its own (wav_reader.cpp); the container is recognised by the file's first bytes,
// never by its name.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vizezu/vizezu.hpp"

namespace vizezu {

// Most sample bytes a file may hold: what a stream can state.
inline constexpr uint64_t MAX_AUDIO_BYTES = uint64_t{1} << 56;

// The bytes that tell a container.
inline constexpr std::size_t CONTAINER_ID_SIZE = 12;

// How a file's samples are laid out. The frames code them in the WAV file's order:
// little-endian, an 8-bit sample unsigned (its value plus 128); other orders are turned
// into it when read and back when written.
enum class SampleOrder : uint8_t {
  wav,            // little-endian; 8-bit unsigned
  big_endian,     // AIFF: big-endian; 8-bit signed
  little_signed,  // AIFF-C "sowt": little-endian; 8-bit signed
};

// Where the audio of a file lies, and what is around it, whatever its container: the
// file is the bytes before the audio (its header), the whole sample frames that are
// coded, and the bytes after them (an incomplete sample frame, padding, chunks after the
// audio, anything else), which the checksum block keeps.
struct AudioLayout {
  uint16_t channels = 0;
  uint16_t bits_per_sample = 0;
  uint32_t sample_rate = 0;
  SampleOrder order = SampleOrder::wav;
  uint64_t audio_offset = 0;  // where the audio's bytes start
  uint64_t audio_bytes = 0;   // the audio's bytes that the file holds, or will hold
  uint64_t coded_bytes = 0;   // the whole sample frames among them
  // The file's length, when the source knows it (then the source can also seek).
  std::optional<uint64_t> file_size;
  // The first audio_offset bytes are the canonical 44-byte WAV header of the coded
  // samples, which the decoder writes by itself.
  bool canonical_header = false;
  // The bytes before the audio, kept when the source cannot seek to read them again.
  std::vector<uint8_t> head;
  // CRC-32 of the bytes before the audio as they were read.
  uint32_t head_crc = 0;
};

// Reads a file's header up to the first byte of its audio and returns its layout, by the
// reader of the container its first bytes name. Every byte before the audio is read (and
// kept in the layout when the source cannot seek, within head_limit bytes: beyond,
// std::bad_alloc), and the source is left at the audio. What follows the audio is read
// only where a container must tell audio from what is not (examine_after_audio false:
// never). Failure::format, with its reason, for a file no reader takes; Failure::read
// when the file ends inside its header.
AudioLayout read_audio_layout(ByteSource& in, uint64_t head_limit, bool examine_after_audio = true);

}  // namespace vizezu
