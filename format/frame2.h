// Frames of the second stream version. A payload starts with a byte that says its kind:
//   0  verbatim: the frame's PCM bytes as the WAV file holds them;
//   1  constant: every channel holds one value throughout, sent as 4 bytes per channel;
//   2  cascade:  a bit stream with the frame's predictor settings, then each channel's
//                residual codes (codec/cascade.h, codec/residual_coder.h).
// The encoder sends whichever is smallest, so no frame costs more than its PCM and a byte.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/bitstream.h"
#include "codec/cascade.h"
#include "format/convert.h"

namespace vizezu {

enum FrameKind : uint8_t { FRAME_VERBATIM = 0, FRAME_CONSTANT = 1, FRAME_CASCADE = 2 };

// Taps of the long stage at each setting of the encoder: 24-bit audio under -e, and -x.
inline constexpr unsigned LONG_ORDER_NORMAL = 32;
inline constexpr unsigned LONG_ORDER_EXTRA = 256;
inline constexpr unsigned LPC_ORDER_NORMAL = 12;
inline constexpr unsigned LPC_ORDER_EXTRA = 12;

struct Frame2Settings {
  unsigned long_order = LONG_ORDER_EXTRA;
  unsigned lpc_order = LPC_ORDER_EXTRA;
};

// Working memory of a frame's coding, kept from frame to frame.
struct Frame2Work {
  ChannelBuffers rows;
  CascadeScratch scratch;
  std::vector<int32_t*> coded;   // the rows of the channels that the cascade codes
  std::vector<double> analysis;  // the encoder's windowed copy of a row
};

// Most bytes of work memory (rows and scratch) a frame of `samples` per channel takes.
uint64_t frame2_work_bytes(uint32_t channels, uint64_t samples, unsigned long_order, bool encoding);

// Codes the `samples` sample frames of interleaved PCM into bits, which is restarted.
// Throws BitsLimitReached when the payload would pass bits.limit.
void encode_frame2(const uint8_t* pcm, uint32_t bytes_per_sample, uint32_t channels,
                   uint32_t samples, const Frame2Settings& settings, Frame2Work& work,
                   BitStream& bits);

// Restores a frame's PCM from its payload of byte_count bytes (read into bits) into pcm.
// Failure::format when the payload is not one the encoder could have written for a frame
// of this shape.
void decode_frame2_pcm(BitStream& bits, uint32_t byte_count, uint32_t channels, uint32_t samples,
                       uint32_t bytes_per_sample, Frame2Work& work, std::vector<uint8_t>& pcm);

}  // namespace vizezu
