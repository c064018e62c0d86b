// One channel's filters and Rice coder in one pass: the form the converters code frames
// in, so that the filter's chain from step to step and the coder's from code to code
// run side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "codec/bitstream.h"
#include "codec/filter.h"

namespace vizezu {

// Working memory of the channel coder. One kept from channel to channel and frame to
// frame saves allocating (and the system zeroing) it for every channel.
struct ChannelScratch {
  std::unique_ptr<uint32_t[]> words;
  std::size_t size = 0;

  // At least n words, not cleared.
  uint32_t* get(std::size_t n) {
    if (n > size) {
      words = std::make_unique_for_overwrite<uint32_t[]>(n);
      size = n;
    }
    return words.get();
  }
};

// Most bytes of scratch encode_channel_into (or decode_channel_from) takes for a
// channel of n values. Decoding takes 2n + 64 words; the charge is 2n + 68, as when it
// took a little more, so that the frames a memory limit admits do not change.
inline uint64_t channel_scratch_bytes(uint64_t n, bool encoding) {
  return 4 * (encoding ? 4 : 2) * (n + FILTER_ORDER + 2);
}

// encode_channel followed by rice_encode: appends the codes of the channel's residuals
// to bits. The row's values are left as they were.
// Returns false when a residual was INT32_MIN, which the code cannot give back (see
// RiceWriter::lost): the codes are written all the same, and the caller must not use them.
[[nodiscard]] bool encode_channel_into(BitStream& bits, std::span<int32_t> row,
                                       ChannelScratch& scratch);

// rice_decode followed by decode_channel: reads the channel's codes from bits, restores
// its values into row and leaves bits after its last code.
void decode_channel_from(BitStream& bits, std::span<int32_t> row, ChannelScratch& scratch);

}  // namespace vizezu
