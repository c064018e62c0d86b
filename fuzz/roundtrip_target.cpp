// Lossless round trip of WAV files as writers lay them out. The input's first byte picks
// a shape and the kind of source, the second the chunks and sizes around the audio
// (fuzz::chunked_wave), the third how it is coded, the rest are the audio's bytes. The
// file must encode, in the stream version the settings call for and in frames of the
// expected lengths, with the bytes around its audio in the checksum block unless it was
// canonical, and decode back byte for byte, also through a source that cannot seek.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "vizezu/vizezu.hpp"

using namespace vizezu;

namespace {

// Tiny rates give frames of a few samples, so short inputs hold many frames; the last
// one gives a frame length beyond 32 bits.
constexpr std::array<uint32_t, 8> RATES{1, 2, 3, 100, 1000, 8000, 44100, 0xFFFFFFFFu};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Bit 0 of the shape picks 16 bits, bits 1-3 the channels less one, bits 4-6 the
  // rate, bit 7 a source that cannot seek (a pipe).
  const uint8_t shape = data[0];
  // Bit 0 of the coding sets ConvertOptions::extra (the second version), bit 1 makes the
  // samples 24 bits whatever the shape says (the second version too), bit 3 32 bits and
  // bit 4 32-bit floats (before the others), bit 2 verifies each frame while encoding.
  const uint8_t coding = data[2];
  const uint16_t bits = coding & 16  ? 0x120
                        : coding & 8 ? 32
                        : coding & 2 ? 24
                        : shape & 1  ? 16
                                     : 8;
  const uint16_t channels = 1 + ((shape >> 1) & 7);
  const uint32_t rate = RATES[(shape >> 4) & 7];
  const bool pipe = (shape & 0x80) != 0;
  const fuzz::ChunkedWave w =
      fuzz::chunked_wave(data[1], channels, rate, bits, std::span(data + 3, size - 3));
  const std::span<const uint8_t> file(w.file);
  ConvertOptions options = fuzz::quiet_options();
  options.extra = (coding & 1) != 0;
  options.verify = (coding & 4) != 0;

  std::vector<uint8_t> stream;
  try {
    fuzz::encode_from(file, pipe, stream, options);
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const ConversionError& e) {
    // A pipe cannot say where audio of no stated length ends. A data chunk of 0 bytes
    // followed by bytes outside any chunk is taken for audio its header states as none.
    const bool after_empty = w.stated && w.stated_bytes == 0 && (data[1] & 0xC0) == 0x80;
    fuzz::require((pipe && !w.stated) || after_empty, "a WAV file as writers lay it out encodes");
    fuzz::require(e.failure == Failure::read || (e.failure == Failure::format && e.reason),
                  "a refusal says why");
    return 0;
  }

  // The stream header, then frames of the nearest integer to rate x 256/245 samples per
  // channel, the last fewer, then the block.
  const uint32_t block_align = channels * ((bits & 0xFF) / 8u);
  const std::size_t coded = w.audio_bytes() / block_align * block_align;
  const uint32_t per_channel = static_cast<uint32_t>(coded / block_align);
  const uint8_t version = options.extra || bits > 16 ? 2 : 1;
  fuzz::require(stream.size() >= 16 && stream[0] == 'Z' && stream[1] == 'A' && stream[2] == 'F' &&
                    stream[3] == version && testing::get_le16(&stream[4]) == channels &&
                    testing::get_le16(&stream[6]) == bits &&
                    testing::get_le32(&stream[8]) == rate &&
                    testing::get_le32(&stream[12]) == per_channel,
                "the stream header states the version asked for and the file's shape");
  const uint64_t length = (512 * uint64_t{rate} + 245) / 490;
  const std::vector<testing::FrameRecord> frames = testing::frames_of(stream);
  fuzz::require(frames.size() == (per_channel + length - 1) / length, "one frame per frame length");
  // A frame of the second version is the smallest of its kinds: never more than its PCM
  // and the byte that says which.
  uint64_t left = per_channel;
  for (const testing::FrameRecord& f : frames) {
    if (version != 2) break;
    const uint64_t pcm = std::min(left, length) * block_align;
    left -= std::min(left, length);
    fuzz::require(stream[f.offset + 8] <= 4, "a frame's payload starts with its kind");
    fuzz::require(f.byte_count <= pcm + 1, "no frame takes more than its PCM and a byte");
  }
  const std::optional<fuzz::Block> block = fuzz::block_of(stream);
  fuzz::require(block.has_value(), "the stream ends with its checksum block");

  const auto audio = file.subspan(w.audio_offset, coded);
  std::vector<uint8_t> canonical =
      testing::wave_header(channels, rate, bits, static_cast<uint32_t>(coded));
  canonical.insert(canonical.end(), audio.begin(), audio.end());
  if (std::equal(file.begin(), file.end(), canonical.begin(), canonical.end())) {
    fuzz::require(block->flags == 0 && block->head_size == 0 && block->tail_size == 0,
                  "a canonical file's block carries no bytes");
  } else {
    fuzz::require(block->flags == fuzz::BLOCK_LAYOUT && block->head_size == w.audio_offset &&
                      block->tail_size == file.size() - w.audio_offset - coded,
                  "the block carries the bytes around the audio");
  }

  std::vector<uint8_t> restored;
  std::vector<uint8_t> piped;
  try {
    const Progress p = fuzz::decode_from(stream, false, restored, fuzz::quiet_options());
    fuzz::require(p.checked, "the block's checks pass");
    fuzz::decode_from(stream, true, piped, fuzz::quiet_options());
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const ConversionError&) {
    fuzz::require(false, "an encoded stream decodes");
  }
  fuzz::require(std::equal(file.begin(), file.end(), restored.begin(), restored.end()),
                "the round trip restores the file byte for byte");
  fuzz::require(std::equal(file.begin(), file.end(), piped.begin(), piped.end()),
                "from a pipe too, the round trip restores the file byte for byte");
  return 0;
}
