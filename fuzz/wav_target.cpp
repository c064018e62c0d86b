// The WAV reader and the encoder over a whole WAV file from memory. The input's first
// byte chooses how: bit 0 reads the file through a source that cannot seek (a pipe)
// rather than one that can, bit 1 verifies each frame while encoding; the rest is the
// file. Whatever the encoder takes must come back from the (CRC-checking) decoder byte
// for byte, from either kind of source.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "vizezu/vizezu.hpp"

using namespace vizezu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool pipe = (data[0] & 1) != 0;
  ConvertOptions options = fuzz::quiet_options();
  options.verify = (data[0] & 2) != 0;
  const std::span<const uint8_t> file(data + 1, size - 1);

  std::vector<uint8_t> stream;
  try {
    fuzz::encode_from(file, pipe, stream, options);
  } catch (const ConversionError& e) {
    fuzz::require(e.failure == Failure::read || (e.failure == Failure::format && e.reason),
                  "a WAV file fails to read, or is refused with a reason");
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  fuzz::require(stream.size() >= 16, "a stream has a whole header");
  const uint16_t channels = testing::get_le16(stream.data() + 4);
  const uint16_t bits = testing::get_le16(stream.data() + 6);
  const uint64_t pcm =
      uint64_t{testing::get_le32(stream.data() + 12)} * channels * ((bits & 0xFF) / 8);
  fuzz::require(
      channels != 0 && (bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 0x120),
      "only PCM of 8, 16, 24 or 32 bits or 32-bit float encodes");

  // The block: the bytes before the audio (44 in a canonical file) and after it.
  const std::optional<fuzz::Block> block = fuzz::block_of(stream);
  fuzz::require(block.has_value(), "an encoded stream ends with its checksum block");
  const bool layout = (block->flags & fuzz::BLOCK_LAYOUT) != 0;
  const uint64_t head = layout ? block->head_size : 44;
  const uint64_t tail = layout ? block->tail_size : 0;
  fuzz::require(head + pcm + tail == file.size(), "the block and the samples make up the file");
  fuzz::require(!layout || std::equal(block->head().begin(), block->head().end(), file.begin()),
                "the block holds the bytes before the audio");
  fuzz::require(!layout || std::equal(block->tail().begin(), block->tail().end(),
                                      file.end() - static_cast<std::ptrdiff_t>(tail)),
                "the block holds the bytes after the audio");

  try {
    std::vector<uint8_t> wav;
    const Progress restored = fuzz::decode_from(stream, false, wav, fuzz::quiet_options());
    fuzz::require(restored.checked, "the block's checks run and pass");
    fuzz::require(std::equal(wav.begin(), wav.end(), file.begin(), file.end()),
                  "decoding restores the file byte for byte");

    wav.clear();
    fuzz::decode_from(stream, true, wav, fuzz::quiet_options());
    fuzz::require(std::equal(wav.begin(), wav.end(), file.begin(), file.end()),
                  "from a pipe, decoding restores the file byte for byte");
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const ConversionError&) {
    fuzz::require(false, "an encoded stream decodes");
  }

  // Read again through the other kind of source: if that takes the file too, the stream
  // is the same. (Either may refuse what the other takes: a pipe, a length left open or
  // a data size larger than the file; a source that seeks, chunks after the audio that
  // run past the RIFF, which a pipe only keeps as bytes.)
  std::vector<uint8_t> again;
  try {
    fuzz::encode_from(file, !pipe, again, fuzz::quiet_options());
  } catch (const ConversionError&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  fuzz::require(again == stream, "both kinds of source give the same stream");
  return 0;
}
