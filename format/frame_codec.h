// Coding one frame of a stream version. Each version is one FrameCodec, in a file named
// for it (frame_version1.cpp, frame_version2.cpp); the converters pick one from the
// stream header, or from the settings when encoding, and never ask the version again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/bitstream.h"

namespace vizezu {

// The working memory of a frame's coding: rows, filter state and scratch, kept by a
// slot from frame to frame so that it is allocated once.
struct FrameWork {
  virtual ~FrameWork() = default;
};

class FrameCodec {
 public:
  virtual ~FrameCodec() = default;

  // The stream version: the fourth byte of a stream's magic.
  virtual unsigned version() const = 0;

  // Whether every stream of this version ends with its checksum block: then one without
  // is damaged (the first version was written without it once).
  virtual bool requires_block() const = 0;

  virtual std::unique_ptr<FrameWork> new_work() const = 0;

  // The bytes of working memory a frame of `samples` per channel takes, to code it
  // (encoding) or to restore it whatever its payload states, when `work` (which may be
  // null: none yet) is used for it: part by part, the larger of what it holds and what
  // the frame needs.
  virtual uint64_t work_bytes(const FrameWork* work, uint32_t channels, uint64_t samples,
                              bool encoding) const = 0;

  // Codes `samples` sample frames of interleaved PCM into bits, which is restarted.
  // sample_bits is the stream header's bits_per_sample (SAMPLE_FLOAT set for floating-
  // point samples). Throws BitsLimitReached when the payload would pass bits.limit;
  // Failure::format for samples this version cannot hold.
  virtual void encode(const uint8_t* pcm, uint32_t sample_bits, uint32_t channels, uint32_t samples,
                      FrameWork& work, BitStream& bits) const = 0;

  // Refuses (Failure::format) a frame of this shape whose payload of byte_count bytes
  // no encoder could have written, before the payload is read.
  virtual void check_payload_size(uint64_t byte_count, uint32_t channels,
                                  uint32_t samples) const = 0;

  // Whether restoring the payload read into bits fills rows of 32-bit values, one per
  // sample: a frame that claims many more of them than its bytes could code is refused
  // before they are allocated.
  virtual bool restores_rows(const BitStream& payload) const = 0;

  // Restores a frame's PCM from its payload of byte_count bytes (read into bits) into
  // pcm (reserved to exactly its size). Failure::format when the payload is not one the
  // encoder could have written for a frame of this shape.
  virtual void decode(BitStream& bits, uint32_t byte_count, uint32_t channels, uint32_t samples,
                      uint32_t sample_bits, FrameWork& work, std::vector<uint8_t>& pcm) const = 0;
};

// The first version: a fixed predictor, an order-32 sign-sign filter and a Rice code.
const FrameCodec& frame_version1();
// The second: a cascade of predictors and a Rice code with an escape. `extra` sets the
// encoder's stronger setting (-x); decoding reads every setting from the frames.
const FrameCodec& frame_version2(bool extra);

// The codec of a stream version (1 or 2), for decoding.
const FrameCodec& frame_codec(unsigned version);

}  // namespace vizezu
