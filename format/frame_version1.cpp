// Frames of the first stream version: the channels decorrelated by the inter-channel
// transform, then each coded by the channel coder (a fixed first-order predictor, an
// order-32 sign-sign filter and an adaptive Rice code) into one bit stream.
#include <algorithm>
#include <span>

#include "codec/channel_coder.h"
#include "format/frame_codec.h"
#include "format/frame_rows.h"
#include "format/stream.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {

namespace {

struct Version1Work final : FrameWork {
  ChannelBuffers rows;
  ChannelScratch scratch;
};

class Version1 final : public FrameCodec {
 public:
  unsigned version() const override { return 1; }

  bool requires_block() const override { return false; }

  std::unique_ptr<FrameWork> new_work() const override { return std::make_unique<Version1Work>(); }

  uint64_t work_bytes(const FrameWork* work, uint32_t channels, uint64_t samples,
                      bool encoding) const override {
    const auto* w = static_cast<const Version1Work*>(work);
    const uint64_t values = samples * channels;
    return 4 * std::max<uint64_t>(w != nullptr ? w->rows.storage.capacity() : 0, values) +
           std::max<uint64_t>(w != nullptr ? 4 * w->scratch.size : 0,
                              channel_scratch_bytes(samples, encoding));
  }

  void encode(const uint8_t* pcm, uint32_t sample_bits, uint32_t channels, uint32_t samples,
              FrameWork& work, BitStream& bits) const override {
    const uint32_t bps = bytes_per_sample(sample_bits);
    auto& w = static_cast<Version1Work&>(work);
    alloc_channel_buffers(w.rows, channels, samples);
    split_samples(pcm, bps, channels, samples, w.rows.rows.data());
    forward_transform(w.rows.rows.data(), channels, samples);
    bits_restart_write(bits);
    bool whole = true;
    for (uint32_t k = 0; k < channels; ++k) {
      whole &= encode_channel_into(bits, std::span<int32_t>(w.rows.rows[k], samples), w.scratch);
    }
    // The first version has no code for a residual of -2^31, which only predictions
    // that wrapped (full-scale clicks and squares) can leave: rather than a stream
    // that does not decode to its file, the file is refused; the second version takes it.
    if (!whole) throw ConversionError(Failure::format, Reason::frame_first_version_cannot_hold);
  }

  // Every code takes at least one bit, so a payload too short for the frame's codes
  // was never written by an encoder.
  void check_payload_size(uint64_t byte_count, uint32_t channels, uint32_t samples) const override {
    if (uint64_t{samples} * channels > byte_count * 8) throw ConversionError(Failure::format);
  }

  bool restores_rows(const BitStream&) const override { return true; }

  void decode(BitStream& bits, uint32_t byte_count, uint32_t channels, uint32_t samples,
              uint32_t sample_bits, FrameWork& work, std::vector<uint8_t>& pcm) const override {
    const uint32_t bps = bytes_per_sample(sample_bits);
    auto& w = static_cast<Version1Work&>(work);
    alloc_channel_buffers(w.rows, channels, samples);
    for (uint32_t k = 0; k < channels; ++k) {
      decode_channel_from(bits, std::span<int32_t>(w.rows.rows[k], samples), w.scratch);
    }
    if (!codes_fill_payload(bits, byte_count)) throw ConversionError(Failure::format);
    inverse_transform(w.rows.rows.data(), channels, samples);
    const std::size_t pcm_bytes = std::size_t{samples} * channels * bps;
    if (pcm.capacity() < pcm_bytes) pcm.reserve(pcm_bytes);  // exactly what was charged
    pcm.resize(pcm_bytes);
    join_samples(w.rows.rows.data(), bps, channels, samples, pcm.data());
  }
};

}  // namespace

const FrameCodec& frame_version1() {
  static const Version1 codec;
  return codec;
}

}  // namespace vizezu
