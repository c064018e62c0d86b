// What frames of every stream version are made of: the rows of a frame, one per
// channel, taken from and given back to interleaved PCM; the inter-channel transform
// across them; and where a payload's codes must end.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/bitstream.h"

namespace vizezu {

// The rows of one frame, one per channel, in one block.
struct ChannelBuffers {
  std::vector<int32_t> storage;
  std::vector<int32_t*> rows;
};

// Makes room for channels rows of length values each. The size is computed in 64 bits;
// one that cannot be allocated throws std::bad_alloc.
void alloc_channel_buffers(ChannelBuffers& buffers, uint32_t channels, uint64_t length);

// Converts the first `frames` sample frames of interleaved PCM into one row per
// channel: an 8-bit sample is its byte minus 128, a 16-, 24- or 32-bit one its signed
// little-endian value (a float sample: its bits).
void split_samples(const uint8_t* raw, uint32_t bytes_per_sample, uint32_t channels,
                   uint32_t frames, int32_t* const* rows);

// The opposite: interleaves count values of each row into PCM bytes (raw must hold
// channels x count x bytes_per_sample bytes). Values outside the sample range wrap.
void join_samples(const int32_t* const* rows, uint32_t bytes_per_sample, uint32_t channels,
                  uint32_t count, uint8_t* raw);

// The inter-channel transform at sample indexes 0 .. count-1 of the rows: differences
// of neighbouring channels, and the last channel centred on its neighbour. Exact
// inverses of each other for all 32-bit values; one channel is left as it is.
void forward_transform(int32_t* const* rows, uint32_t channels, uint32_t count);
void inverse_transform(int32_t* const* rows, uint32_t channels, uint32_t count);

// Whether the codes of a frame's channels ended inside its last payload byte, followed
// by the zero bits the encoder completes that byte with. A header that misstates the
// frame's shape makes the codes end anywhere else.
bool codes_fill_payload(const BitStream& bits, uint32_t byte_count);

}  // namespace vizezu
