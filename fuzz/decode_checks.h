// What the stream decoder targets share: decode takes streams of either version as they
// come, decode2 holds them to the second (its magic is set before anything else). Built
// over format code whose CRC-32 comparison never refuses a frame's payload, so that
// mutated payloads reach the entropy decoders, the filters and the inverse transform.
// The input's first byte chooses how, the rest is the stream:
//   bit 0  read it through a source that cannot seek (a pipe), which reads the checksum
//          block after the frames, rather than one that finds it from the end
//   bit 1  first make the checksum block agree with the rest: its sizes, the CRC-32 of
//          the stream header and of the samples, its own CRC-32, so that a mutated
//          header, frame or layout gets past the block's checks
//   bit 2  decode through the other kind of source too: both give the same samples
//   bit 3  encode the samples decoded again, as the canonical WAV file of the stream's
//          shape, when they are few, and decode that: the same file comes back
//   bit 4  with bit 3, encode with ConvertOptions::extra set
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "vizezu/vizezu.hpp"

namespace vizezu::fuzz {

// Samples a stream of the second version may state and still be decoded. Its constant
// frames make any number of samples from a few bytes, so its output is bounded by the
// header only: beyond this, decoding would spend the run on copying.
inline constexpr uint64_t VERSION2_MAX_PCM = uint64_t{16} << 20;

// PCM bytes a decoded stream may hold and still be encoded again (bit 3).
inline constexpr std::size_t REENCODE_MAX_PCM = 32 << 10;

// Makes a stream's checksum block, when it has one behind its frames, agree with the
// stream: the foot's sizes with the head's and the block's length, the head's CRC-32s
// with the stream header and the samples its frames decode to, the foot's CRC-32 with
// the block.
inline void repair_block(std::vector<uint8_t>& stream) {
  const std::size_t at = testing::frames_end(stream);
  if (stream.size() - at < BLOCK_HEAD + BLOCK_FOOT ||
      !std::equal(stream.begin() + static_cast<std::ptrdiff_t>(at),
                  stream.begin() + static_cast<std::ptrdiff_t>(at + 4), "ZAFT")) {
    return;
  }
  const std::size_t block = stream.size() - at;
  const std::size_t body = block - BLOCK_HEAD - BLOCK_FOOT;
  const uint64_t head_size = std::min<uint64_t>(get_le64(&stream[at + 16]), body);
  set_le64(stream, at + 16, head_size);
  const std::size_t foot = stream.size() - BLOCK_FOOT;
  set_le64(stream, foot, body - head_size);
  set_le64(stream, foot + 8, block);
  std::copy_n("ZAFE", 4, stream.begin() + static_cast<std::ptrdiff_t>(foot + 20));

  testing::set_le(stream, at + 8, crc32(std::span(stream).first(16)), 4);
  // The samples, as the frames alone decode (the canonical header first).
  try {
    std::vector<uint8_t> wav;
    decode_from(testing::without_block(stream), false, wav, quiet_options());
    if (wav.size() >= 44) {
      testing::set_le(stream, at + 12, crc32(std::span(wav).subspan(44)), 4);
    }
  } catch (const ConversionError&) {
  } catch (const std::bad_alloc&) {
  }
  testing::set_le(stream, foot + 16, crc32(std::span(stream).subspan(at, block - BLOCK_FOOT + 16)),
                  4);
}

// The shape a stream header states.
struct StreamShape {
  unsigned version = 0;  // the magic's fourth byte
  uint16_t channels = 0;
  uint16_t bits = 0;
  uint32_t rate = 0;
  uint32_t per_channel = 0;
  uint64_t pcm() const { return uint64_t{per_channel} * channels * ((bits & 0xFF) / 8u); }
};

inline StreamShape shape_of(std::span<const uint8_t> stream) {
  StreamShape s;
  if (stream.size() < 16) return s;
  s.version = stream[3];
  s.channels = testing::get_le16(&stream[4]);
  s.bits = testing::get_le16(&stream[6]);
  s.rate = testing::get_le32(&stream[8]);
  s.per_channel = testing::get_le32(&stream[12]);
  return s;
}

struct Decoded {
  std::vector<uint8_t> wav;
  Progress progress;
};

// The stream decoded through a pipe or a source that seeks; nullopt when it was refused.
inline std::optional<Decoded> decode_stream(const std::vector<uint8_t>& stream, bool pipe) {
  Decoded d;
  try {
    d.progress = decode_from(stream, pipe, d.wav, quiet_options());
  } catch (const ConversionError& e) {
    require(e.failure == Failure::read || e.failure == Failure::format,
            "a stream fails to read or format");
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return d;
}

// Checks a decoded stream: the bytes before the audio, every sample the header states, the
// bytes after it. The bytes around the audio are those the block carries, when it carries
// them, through either kind of source; the canonical header of the stream's shape
// otherwise. Returns the samples.
inline std::span<const uint8_t> check_decoded(const Decoded& decoded,
                                              const std::vector<uint8_t>& stream) {
  require(stream.size() >= 16, "a decoded stream has a whole header");
  const StreamShape s = shape_of(stream);
  require(s.version == 1 || s.version == 2, "a decoded stream is of version 1 or 2");
  require(s.bits == 8 || s.bits == 16 ||
              (s.version == 2 && (s.bits == 24 || s.bits == 32 || s.bits == 0x120)),
          "a decoded stream's samples have a size of its version");
  const uint64_t pcm = s.pcm();
  require(pcm <= 0x80000000u, "decoded PCM fits a WAV file");
  // In the first version, every code takes at least one bit of its payload, which must
  // be there whole, and a value becomes at most two bytes of PCM.
  require(s.version != 1 || pcm <= 16 * uint64_t{stream.size()}, "output bounded by the input");

  const std::optional<Block> block = block_of(stream);
  require(decoded.progress.checked == block.has_value(),
          "a stream is checked exactly when it carries its block");
  require(s.version == 1 || block.has_value(), "a second-version stream carries its block");
  const std::span<const uint8_t> wav(decoded.wav);
  if (!block || (block->flags & BLOCK_LAYOUT) == 0) {
    const auto header =
        testing::wave_header(s.channels, s.rate, s.bits, static_cast<uint32_t>(pcm));
    require(wav.size() == header.size() + pcm, "the WAV file holds every stated sample");
    require(std::ranges::equal(header, wav.first(header.size())), "canonical WAV header");
    return wav.subspan(header.size());
  }
  const auto head = block->head();
  const auto tail = block->tail();
  require(wav.size() == head.size() + pcm + tail.size(), "the file holds every sample");
  require(std::ranges::equal(head, wav.first(head.size())),
          "the bytes before the audio are restored");
  require(std::ranges::equal(tail, wav.last(tail.size())),
          "the bytes after the audio are restored");
  return wav.subspan(head.size(), pcm);
}

// Encodes the canonical WAV file of a decoded stream's samples and decodes it again: the
// stream states the same shape, in the version the settings call for, and gives the
// file back byte for byte.
inline void check_encodes_again(const StreamShape& s, std::span<const uint8_t> samples,
                                bool extra) {
  std::vector<uint8_t> file =
      testing::wave_header(s.channels, s.rate, s.bits, static_cast<uint32_t>(samples.size()));
  file.insert(file.end(), samples.begin(), samples.end());
  ConvertOptions options = quiet_options();
  options.extra = extra;
  std::vector<uint8_t> stream;
  std::vector<uint8_t> restored;
  try {
    encode_from(file, false, stream, options);
    const StreamShape again = shape_of(stream);
    require(again.version == (extra || s.bits > 16 ? 2u : 1u) && again.channels == s.channels &&
                again.bits == s.bits && again.rate == s.rate && again.per_channel == s.per_channel,
            "samples encoded again state their shape, in the version asked for");
    const Progress p = decode_from(stream, false, restored, quiet_options());
    require(p.checked, "samples encoded again pass the block's checks");
  } catch (const std::bad_alloc&) {
    return;
  } catch (const ConversionError&) {
    require(false, "the canonical file of decoded samples encodes and decodes");
  }
  require(restored == file, "decoded samples encoded again come back byte for byte");
}

// One run of a decoder target; version, when not 0, is written into the stream's magic.
inline int decode_input(const uint8_t* data, std::size_t size, uint8_t version) {
  if (size == 0) return 0;
  const uint8_t how = data[0];
  const bool pipe = (how & 1) != 0;
  std::vector<uint8_t> stream(data + 1, data + size);
  if (version != 0 && stream.size() >= 4) stream[3] = version;
  if (shape_of(stream).version == 2 && shape_of(stream).pcm() > VERSION2_MAX_PCM) return 0;
  if (how & 2) repair_block(stream);

  // Its description, from the headers and the block alone: refused or given, never a
  // crash; for a stream that decodes, the same shape.
  std::optional<StreamInfo> info;
  try {
    MemorySource source(stream);
    info = inspect(source);
  } catch (const ConversionError& e) {
    require(e.failure == Failure::read || e.failure == Failure::format,
            "a stream's description fails to read or format");
  } catch (const std::bad_alloc&) {
  }
  const std::optional<Decoded> decoded = decode_stream(stream, pipe);
  if (!decoded) return 0;
  const std::span<const uint8_t> samples = check_decoded(*decoded, stream);
  if (info && !pipe) {
    require(
        info->audio_bytes == shape_of(stream).pcm() && info->has_block == decoded->progress.checked,
        "a stream decodes to what its description says");
  }
  if (how & 4) {
    const std::optional<Decoded> other = decode_stream(stream, !pipe);
    if (other) {
      require(std::ranges::equal(samples, check_decoded(*other, stream)),
              "both kinds of source give the same samples");
    }
  }
  if ((how & 8) && samples.size() <= REENCODE_MAX_PCM) {
    check_encodes_again(shape_of(stream), samples, (how & 16) != 0);
  }
  return 0;
}

}  // namespace vizezu::fuzz
