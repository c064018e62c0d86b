// Frames of the second stream version. A payload starts with a byte that says its kind:
//   0  verbatim: the frame's PCM bytes as the WAV file holds them;
//   1  constant: every channel holds one value throughout, sent as 4 bytes per channel;
//   2  cascade:  a bit stream with the frame's predictor settings, then each channel's
//                residual codes (codec/cascade.h, codec/residual_coder.h).
// The encoder sends whichever is smallest, so no frame costs more than its PCM and a byte.
#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "codec/bitstream.h"
#include "codec/cascade.h"
#include "codec/lpc.h"
#include "codec/residual_coder.h"
#include "format/frame_codec.h"
#include "format/frame_rows.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {

namespace {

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
struct Version2Work final : FrameWork {
  ChannelBuffers rows;
  CascadeScratch scratch;
  std::vector<int32_t*> coded;   // the rows of the channels that the cascade codes
  std::vector<double> analysis;  // the encoder's windowed copy of a row
};

// Field widths of a cascade frame's settings.
constexpr unsigned LONG_ORDER_BITS = 8;  // the long stage's taps / 16
constexpr unsigned LPC_ORDER_BITS = 6;
constexpr unsigned LPC_SHIFT_BITS = 5;
constexpr unsigned LPC_WIDTH_BITS = 5;
constexpr unsigned LPC_MAX_WIDTH = 24;  // bits of a coefficient, sign included
constexpr unsigned LONG_SHIFT_BITS = 5;
constexpr unsigned LONG_MAX_SHIFT = 24;

bool is_constant(const int32_t* row, uint32_t n) {
  for (uint32_t t = 1; t < n; ++t) {
    if (row[t] != row[0]) return false;
  }
  return true;
}

void write_verbatim(const uint8_t* pcm, std::size_t pcm_bytes, BitStream& bits) {
  bits_restart_write(bits);
  bits_reserve(bits, pcm_bytes + 1);
  bits.data[0] = FRAME_VERBATIM;
  std::memcpy(bits.data.get() + 1, pcm, pcm_bytes);
  bits.bit_pos = 8 * (uint64_t{pcm_bytes} + 1);
}

uint32_t read_field(BitStream& bits, unsigned n) {
  uint32_t v;
  if (get_bits(bits, v, n) != 0) throw ConversionError(Failure::format);
  return v;
}

uint64_t frame2_work_bytes(uint32_t channels, uint64_t samples, unsigned long_order,
                           bool encoding) {
  return 4 * samples * channels + cascade_scratch_bytes(channels, samples, long_order) +
         sizeof(int32_t*) * channels + (encoding ? sizeof(double) * samples : 0);
}

void encode_frame2(const uint8_t* pcm, uint32_t bps, uint32_t channels, uint32_t samples,
                   const Frame2Settings& settings, Version2Work& work, BitStream& bits) {
  const std::size_t pcm_bytes = std::size_t{samples} * channels * bps;
  alloc_channel_buffers(work.rows, channels, samples);
  int32_t* const* rows = work.rows.rows.data();
  split_samples(pcm, bps, channels, samples, rows);

  bool constant = true;
  for (uint32_t c = 0; c < channels && constant; ++c) constant = is_constant(rows[c], samples);
  // A constant frame of a sample or so per channel would be larger than its PCM.
  if (constant && 4 * std::size_t{channels} > pcm_bytes) {
    write_verbatim(pcm, pcm_bytes, bits);
    return;
  }
  if (constant) {
    bits_restart_write(bits);
    put_bits(bits, FRAME_CONSTANT, 8);
    for (uint32_t c = 0; c < channels; ++c) put_bits(bits, static_cast<uint32_t>(rows[c][0]), 32);
    return;
  }

  // The transform helps two channels; over more, their own and their neighbour's
  // filters do better on the channels as they are.
  const bool transform = channels == 2;
  if (transform) forward_transform(rows, channels, samples);
  CascadePlan plan;
  plan.long_order = settings.long_order;
  work.coded.clear();
  bits_restart_write(bits);
  put_bits(bits, FRAME_CASCADE, 8);
  put_bits(bits, settings.long_order / 16, LONG_ORDER_BITS);
  put_bits(bits, transform ? 1 : 0, 1);
  for (uint32_t c = 0; c < channels; ++c) {
    if (is_constant(rows[c], samples)) {
      put_bits(bits, 1, 1);
      put_bits(bits, static_cast<uint32_t>(rows[c][0]), 32);
      continue;
    }
    put_bits(bits, 0, 1);
    ChannelPlan& p = plan.channels.emplace_back();
    analyse_channel(rows[c], samples, settings.lpc_order, p, work.analysis);
    put_bits(bits, p.lpc_order, LPC_ORDER_BITS);
    if (p.lpc_order > 0) {
      unsigned width = 1;
      for (unsigned i = 0; i < p.lpc_order; ++i) {
        const int32_t v = p.lpc[i];
        width = std::max(
            width,
            1 + static_cast<unsigned>(std::bit_width(static_cast<uint32_t>(v < 0 ? -(v + 1) : v))));
      }
      put_bits(bits, p.lpc_shift, LPC_SHIFT_BITS);
      put_bits(bits, width, LPC_WIDTH_BITS);
      for (unsigned i = 0; i < p.lpc_order; ++i) {
        put_bits(bits, static_cast<uint32_t>(p.lpc[i]) & ((1u << width) - 1), width);
      }
    }
    put_bits(bits, p.long_shift, LONG_SHIFT_BITS);
    work.coded.push_back(rows[c]);
  }
  const auto n = static_cast<uint32_t>(work.coded.size());
  cascade_encode(plan, work.coded.data(), samples, work.scratch);
  try {
    for (uint32_t c = 0; c < n; ++c) {
      residual_encode(bits, std::span<const int32_t>(work.coded[c], samples));
    }
  } catch (const BitsLimitReached&) {
    // Larger than the room the caller gave, which is more than the PCM takes.
    write_verbatim(pcm, pcm_bytes, bits);
    return;
  }
  if (bits_byte_count(bits) > pcm_bytes + 1) write_verbatim(pcm, pcm_bytes, bits);
}

void decode_frame2_pcm(BitStream& bits, uint32_t byte_count, uint32_t channels, uint32_t samples,
                       uint32_t bps, Version2Work& work, std::vector<uint8_t>& pcm) {
  const std::size_t pcm_bytes = std::size_t{samples} * channels * bps;
  if (pcm.capacity() < pcm_bytes) pcm.reserve(pcm_bytes);  // exactly what was charged
  pcm.resize(pcm_bytes);
  const uint8_t kind = bits_payload_byte(bits, 0);
  if (kind == FRAME_VERBATIM) {
    // Its bytes are the samples: a frame whose bytes the input does not hold is not
    // filled in with zeros (a few bytes could otherwise stand for any amount of output).
    if (byte_count != pcm_bytes + 1 || bits.held < byte_count) {
      throw ConversionError(Failure::format);
    }
    std::memcpy(pcm.data(), bits.data.get() + 1, pcm_bytes);
    return;
  }
  if (kind == FRAME_CONSTANT) {
    if (byte_count != 1 + uint64_t{4} * channels) throw ConversionError(Failure::format);
    bits.bit_pos = 8;
    std::vector<int32_t> values(channels);
    std::vector<const int32_t*> one(channels);
    for (uint32_t c = 0; c < channels; ++c) {
      values[c] = static_cast<int32_t>(read_field(bits, 32));
      one[c] = &values[c];
    }
    if (samples == 0) return;
    const std::size_t frame_bytes = std::size_t{channels} * bps;
    join_samples(one.data(), bps, channels, 1, pcm.data());
    for (std::size_t done = frame_bytes; done < pcm_bytes;) {
      const std::size_t n = std::min(done, pcm_bytes - done);
      std::memcpy(pcm.data() + done, pcm.data(), n);
      done += n;
    }
    return;
  }
  if (kind != FRAME_CASCADE) throw ConversionError(Failure::format);

  bits.bit_pos = 8;
  CascadePlan plan;
  plan.long_order = read_field(bits, LONG_ORDER_BITS) * 16;
  if (plan.long_order > CASCADE_MAX_LONG) throw ConversionError(Failure::format);
  const bool transform = read_field(bits, 1) == 1;
  alloc_channel_buffers(work.rows, channels, samples);
  int32_t* const* rows = work.rows.rows.data();
  work.coded.clear();
  for (uint32_t c = 0; c < channels; ++c) {
    if (read_field(bits, 1) == 1) {
      const auto value = static_cast<int32_t>(read_field(bits, 32));
      std::fill_n(rows[c], samples, value);
      continue;
    }
    ChannelPlan& p = plan.channels.emplace_back();
    p.lpc_order = read_field(bits, LPC_ORDER_BITS);
    if (p.lpc_order > CASCADE_MAX_LPC) throw ConversionError(Failure::format);
    if (p.lpc_order > 0) {
      p.lpc_shift = read_field(bits, LPC_SHIFT_BITS);
      const unsigned width = read_field(bits, LPC_WIDTH_BITS);
      if (width == 0 || width > LPC_MAX_WIDTH) throw ConversionError(Failure::format);
      for (unsigned i = 0; i < p.lpc_order; ++i) {
        const uint32_t raw = read_field(bits, width);
        const uint32_t sign = 1u << (width - 1);
        p.lpc[i] = static_cast<int32_t>((raw ^ sign)) - static_cast<int32_t>(sign);
      }
    }
    p.long_shift = read_field(bits, LONG_SHIFT_BITS);
    if (p.long_shift > LONG_MAX_SHIFT) throw ConversionError(Failure::format);
    work.coded.push_back(rows[c]);
  }
  // Every code takes a bit at least: a payload too short for the coded channels was not
  // written by the encoder.
  const auto n = static_cast<uint32_t>(work.coded.size());
  if (uint64_t{samples} * n > uint64_t{byte_count} * 8) throw ConversionError(Failure::format);
  for (uint32_t c = 0; c < n; ++c) {
    residual_decode(bits, std::span<int32_t>(work.coded[c], samples));
  }
  if (!codes_fill_payload(bits, byte_count)) throw ConversionError(Failure::format);
  cascade_decode(plan, work.coded.data(), samples, work.scratch);
  if (transform) inverse_transform(rows, channels, samples);
  join_samples(rows, bps, channels, samples, pcm.data());
}

class Version2 final : public FrameCodec {
 public:
  explicit Version2(const Frame2Settings& settings) : settings_(settings) {}

  unsigned version() const override { return 2; }

  bool requires_block() const override { return true; }

  std::unique_ptr<FrameWork> new_work() const override { return std::make_unique<Version2Work>(); }

  // Decoding is charged for the longest filter a frame may state.
  uint64_t work_bytes(const FrameWork* work, uint32_t channels, uint64_t samples,
                      bool encoding) const override {
    const auto* w = static_cast<const Version2Work*>(work);
    const uint64_t held = w == nullptr
                              ? 0
                              : 4 * w->rows.storage.capacity() + w->scratch.size +
                                    (encoding ? sizeof(double) * w->analysis.capacity() : 0);
    return std::max<uint64_t>(
        frame2_work_bytes(channels, samples, encoding ? settings_.long_order : CASCADE_MAX_LONG,
                          encoding),
        held);
  }

  void encode(const uint8_t* pcm, uint32_t bps, uint32_t channels, uint32_t samples,
              FrameWork& work, BitStream& bits) const override {
    encode_frame2(pcm, bps, channels, samples, settings_, static_cast<Version2Work&>(work), bits);
  }

  // A constant frame has no codes; the other kinds' sizes are checked once their kind is
  // known.
  void check_payload_size(uint64_t, uint32_t, uint32_t) const override {}

  // A constant frame makes its PCM without rows, and a verbatim one must hold all of it.
  bool restores_rows(const BitStream& payload) const override {
    return payload.held > 0 && payload.data[0] == FRAME_CASCADE;
  }

  void decode(BitStream& bits, uint32_t byte_count, uint32_t channels, uint32_t samples,
              uint32_t bps, FrameWork& work, std::vector<uint8_t>& pcm) const override {
    decode_frame2_pcm(bits, byte_count, channels, samples, bps, static_cast<Version2Work&>(work),
                      pcm);
  }

 private:
  Frame2Settings settings_;
};

}  // namespace

const FrameCodec& frame_version2(bool extra) {
  static const Version2 normal({LONG_ORDER_NORMAL, LPC_ORDER_NORMAL});
  static const Version2 strong({LONG_ORDER_EXTRA, LPC_ORDER_EXTRA});
  return extra ? strong : normal;
}

}  // namespace vizezu
