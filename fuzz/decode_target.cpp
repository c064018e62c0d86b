// The stream decoder over a whole compressed stream from memory. Built over format code
// whose CRC-32 comparison never refuses a frame's payload, so that mutated payloads reach
// the Rice decoder, the filters and the inverse transform. The input's first byte
// chooses how, the rest is the stream:
//   bit 0  read it through a source that cannot seek (a pipe), which reads the checksum
//          block after the frames, rather than one that finds it from the end
//   bit 1  first make the checksum block agree with the rest: its sizes, the CRC-32 of
//          the stream header and of the samples, its own CRC-32, so that a mutated
//          header, frame or layout gets past the block's checks
//   bit 2  decode through the other kind of source too: both give the same samples
#include <algorithm>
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

// Makes a stream's checksum block, when it has one behind its frames, agree with the
// stream: the foot's sizes with the head's and the block's length, the head's CRC-32s
// with the stream header and the samples its frames decode to, the foot's CRC-32 with
// the block.
void repair_block(std::vector<uint8_t>& stream) {
  const std::size_t at = testing::frames_end(stream);
  if (stream.size() - at < fuzz::BLOCK_HEAD + fuzz::BLOCK_FOOT ||
      !std::equal(stream.begin() + static_cast<std::ptrdiff_t>(at),
                  stream.begin() + static_cast<std::ptrdiff_t>(at + 4), "ZAFT")) {
    return;
  }
  const std::size_t block = stream.size() - at;
  const std::size_t body = block - fuzz::BLOCK_HEAD - fuzz::BLOCK_FOOT;
  const uint64_t head_size = std::min<uint64_t>(fuzz::get_le64(&stream[at + 16]), body);
  fuzz::set_le64(stream, at + 16, head_size);
  const std::size_t foot = stream.size() - fuzz::BLOCK_FOOT;
  fuzz::set_le64(stream, foot, body - head_size);
  fuzz::set_le64(stream, foot + 8, block);
  std::copy_n("ZAFE", 4, stream.begin() + static_cast<std::ptrdiff_t>(foot + 20));

  testing::set_le(stream, at + 8, fuzz::crc32(std::span(stream).first(16)), 4);
  // The samples, as the frames alone decode (the canonical header first).
  try {
    std::vector<uint8_t> wav;
    fuzz::decode_from(testing::without_block(stream), false, wav, fuzz::quiet_options());
    if (wav.size() >= 44) {
      testing::set_le(stream, at + 12, fuzz::crc32(std::span(wav).subspan(44)), 4);
    }
  } catch (const ConversionError&) {
  } catch (const std::bad_alloc&) {
  }
  testing::set_le(stream, foot + 16,
                  fuzz::crc32(std::span(stream).subspan(at, block - fuzz::BLOCK_FOOT + 16)), 4);
}

struct Decoded {
  std::vector<uint8_t> wav;
  Progress progress;
};

// The stream decoded through a pipe or a source that seeks; nullopt when it was refused.
std::optional<Decoded> decode_stream(const std::vector<uint8_t>& stream, bool pipe) {
  Decoded d;
  try {
    d.progress = fuzz::decode_from(stream, pipe, d.wav, fuzz::quiet_options());
  } catch (const ConversionError& e) {
    fuzz::require(e.failure == Failure::read || e.failure == Failure::format,
                  "a stream fails to read or format");
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return d;
}

// Checks a decoded stream: the bytes before the audio, every sample the header states, the
// bytes after it. The bytes around the audio are those the block carries, when it carries
// them and the source seeks; the canonical header of the stream's shape otherwise.
// Returns the samples.
std::span<const uint8_t> check_decoded(const Decoded& decoded, const std::vector<uint8_t>& stream,
                                       bool pipe) {
  fuzz::require(stream.size() >= 16, "a decoded stream has a whole header");
  const uint16_t channels = testing::get_le16(&stream[4]);
  const uint16_t bits = testing::get_le16(&stream[6]);
  const uint32_t rate = testing::get_le32(&stream[8]);
  const uint64_t pcm = uint64_t{testing::get_le32(&stream[12])} * channels * (bits / 8);
  fuzz::require(pcm <= 0x80000000u, "decoded PCM fits a WAV file");
  // Every code takes at least one bit of its payload, and a value becomes at most two
  // bytes of PCM. Only the last frame can end before its stated size (the input ends
  // there), and the bytes it lacks count as zeros: its rows may take up to 8 MiB,
  // 2 Mi values, whatever few bytes it holds.
  fuzz::require(pcm <= 16 * uint64_t{stream.size()} + 2 * (uint64_t{2} << 20),
                "output bounded by the input");

  const std::optional<fuzz::Block> block = fuzz::block_of(stream);
  fuzz::require(decoded.progress.checked == block.has_value(),
                "a stream is checked exactly when it carries its block");
  const std::span<const uint8_t> wav(decoded.wav);
  if (pipe || !block || (block->flags & fuzz::BLOCK_LAYOUT) == 0) {
    const auto header = testing::wave_header(channels, rate, bits, static_cast<uint32_t>(pcm));
    fuzz::require(wav.size() == header.size() + pcm, "the WAV file holds every stated sample");
    fuzz::require(std::ranges::equal(header, wav.first(header.size())), "canonical WAV header");
    return wav.subspan(header.size());
  }
  const auto head = block->head();
  const auto tail = block->tail();
  fuzz::require(wav.size() == head.size() + pcm + tail.size(), "the file holds every sample");
  fuzz::require(std::ranges::equal(head, wav.first(head.size())),
                "the bytes before the audio are restored");
  fuzz::require(std::ranges::equal(tail, wav.last(tail.size())),
                "the bytes after the audio are restored");
  return wav.subspan(head.size(), pcm);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t how = data[0];
  const bool pipe = (how & 1) != 0;
  std::vector<uint8_t> stream(data + 1, data + size);
  if (how & 2) repair_block(stream);

  const std::optional<Decoded> decoded = decode_stream(stream, pipe);
  if (!decoded) return 0;
  const std::span<const uint8_t> samples = check_decoded(*decoded, stream, pipe);
  if (how & 4) {
    const std::optional<Decoded> other = decode_stream(stream, !pipe);
    if (other) {
      fuzz::require(std::ranges::equal(samples, check_decoded(*other, stream, !pipe)),
                    "both kinds of source give the same samples");
    }
  }
  return 0;
}
