// Restoring a frame's PCM from its payload: what the decoder does with every frame, and
// the encoder with each frame it has just coded when it verifies.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/bitstream.h"
#include "codec/channel_coder.h"
#include "format/convert.h"

namespace vizezu {

// Whether the codes of a frame's channels ended inside its last payload byte, followed
// by the zero bits the encoder completes that byte with. A header that misstates the
// frame's shape makes the codes end anywhere else.
bool codes_fill_payload(const BitStream& bits, uint32_t byte_count);

// Decodes the `samples` values of each channel from bits (set up for reading a payload
// of byte_count bytes), undoes the inter-channel transform and interleaves them into pcm
// (reserved to exactly its size). Failure::format when the codes do not fill the payload.
void decode_frame_pcm(BitStream& bits, uint32_t byte_count, uint32_t channels, uint32_t samples,
                      uint32_t bytes_per_sample, ChannelBuffers& rows, ChannelScratch& scratch,
                      std::vector<uint8_t>& pcm);

}  // namespace vizezu
