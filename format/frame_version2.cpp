// Frames of the second stream version. A payload starts with a byte that says its kind:
//   0  verbatim: the frame's PCM bytes as the WAV file holds them;
//   1  constant: every channel holds one value throughout, sent as 4 bytes per channel;
//   2  cascade:  a bit stream with the frame's predictor settings, then each channel's
//                residual codes (codec/cascade.h, codec/residual_coder.h);
//   3  shifted cascade: the same, with each channel's values shifted right by a count
//                of zero low bits that the frame states;
//   4  predictor: the shifted cascade's layout without the adaptive stages, each channel
//                restored by linear predictors alone, one for each block of 256 x 2^n
//                values, which decodes about three times as fast (the encoder's choice
//                for 24 and 32-bit audio under -e, in blocks of 2048).
// In a stream of float samples, the cascade codes integer parts of the samples, and the
// bits they leave out follow the residual codes (see FloatSplit below).
// The encoder sends whichever is smallest, so no frame costs more than its PCM and a byte.
#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "codec/bitstream.h"
#include "codec/cascade.h"
#include "codec/lpc.h"
#include "codec/residual_coder.h"
#include "format/bytes.h"
#include "format/frame_codec.h"
#include "format/frame_rows.h"
#include "format/stream.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {

namespace {

enum FrameKind : uint8_t {
  FRAME_VERBATIM = 0,
  FRAME_CONSTANT = 1,
  FRAME_CASCADE = 2,
  FRAME_SHIFTED_CASCADE = 3,
  FRAME_PREDICTOR = 4,
};

// The encoder's settings: 24 and 32-bit audio under -e take the predictor alone, -x the
// cascade with a long stage of 256 taps.
inline constexpr unsigned LONG_ORDER_EXTRA = 256;
inline constexpr unsigned LPC_ORDER_NORMAL = 32;
inline constexpr unsigned LPC_ORDER_EXTRA = 12;

struct Frame2Settings {
  bool adaptive = true;  // the cascade's adaptive stages, or the predictor alone
  unsigned long_order = LONG_ORDER_EXTRA;
  unsigned lpc_order = LPC_ORDER_EXTRA;
};

// Predictor frames state their blocks' length as 256 x 2^n, n in 4 bits; the encoder
// takes 2048 values (under 0.05 s at 44.1 kHz), short enough to follow the sound.
constexpr unsigned BLOCK_CODE_BITS = 4;
constexpr uint32_t SMALLEST_BLOCK = 256;
constexpr unsigned ENCODER_BLOCK_CODE = 3;

// Working memory of a frame's coding, kept from frame to frame.
struct Version2Work final : FrameWork {
  ChannelBuffers rows;
  CascadeScratch scratch;
  std::vector<int32_t*> coded;   // the rows of the channels that the cascade codes
  std::vector<double> analysis;  // the encoder's windowed copy of a row
  std::vector<unsigned> shifts;  // each channel's zero low bits
  // Predictor frames: every coded channel's plans, block by block, and where each
  // channel's first is.
  std::vector<ChannelPlan> block_plans;
  std::vector<std::size_t> first_plan;
};

// Field widths of a cascade frame's settings.
constexpr unsigned LONG_ORDER_BITS = 8;  // the long stage's taps / 16
constexpr unsigned LPC_ORDER_BITS = 6;
constexpr unsigned LPC_SHIFT_BITS = 5;
constexpr unsigned LPC_WIDTH_BITS = 5;
constexpr unsigned LPC_MAX_WIDTH = 24;  // bits of a coefficient, sign included
constexpr unsigned LONG_SHIFT_BITS = 5;
constexpr unsigned LONG_MAX_SHIFT = 24;
constexpr unsigned ZERO_BITS_BITS = 5;  // a channel's zero low bits, 0 to 31
constexpr unsigned FLOAT_EXPONENT_BITS = 8;

// Float samples as the cascade codes them. A finite float is sign x M x 2^(e - 150), M
// below 2^24 (with the implicit bit) and e = max(exponent field, 1). Against the frame's
// largest e, e_max, its integer part is sign x (M >> (e_max - e)): under 2^24, so the
// cascade works in the range it has for 24-bit audio. The decoder knows from an integer
// part i != 0 how many bits were dropped, and with them the exponent; the encoder sends
// those bits (when any of the frame's are not zero). An integer part of 0 stands for +0
// with one bit 0, or for anything else (-0, a value below the frame's range, an infinity,
// a NaN) with one bit 1 and the sample's 32 bits.
struct FloatSplit {
  static constexpr uint32_t SIGN = 0x80000000u;
  static constexpr unsigned MANTISSA_BITS = 23;
  static constexpr uint32_t IMPLICIT = 1u << MANTISSA_BITS;
  static constexpr unsigned INTEGER_BITS = 24;  // of an integer part's magnitude, at most

  static unsigned exponent(uint32_t b) { return (b >> MANTISSA_BITS) & 0xFF; }
  static bool finite(uint32_t b) { return exponent(b) != 0xFF; }
  // e: the exponent field, 1 for a denormal (which has no implicit bit).
  static unsigned scale(uint32_t b) { return std::max(exponent(b), 1u); }
  static uint32_t magnitude(uint32_t b) {
    return (b & (IMPLICIT - 1)) | (exponent(b) != 0 ? IMPLICIT : 0);
  }

  // The integer part of bits b, against e_max (at least the scale of b when finite).
  static int32_t integer(uint32_t b, unsigned e_max) {
    if (!finite(b)) return 0;
    const unsigned drop = e_max - scale(b);
    const uint32_t m = drop >= INTEGER_BITS ? 0 : magnitude(b) >> drop;
    return (b & SIGN) != 0 ? -static_cast<int32_t>(m) : static_cast<int32_t>(m);
  }

  // The bits an integer part i != 0 (|i| < 2^24) dropped, and the exponent field of its
  // sample: a normal number keeps its top bit at bit 23, so its exponent follows from
  // where the top bit of |i| lies; when that exponent would be below 1 it is a denormal,
  // of scale 1.
  static unsigned dropped(uint32_t magnitude_of_i, unsigned e_max, unsigned& exponent_field) {
    const unsigned missing = INTEGER_BITS - static_cast<unsigned>(std::bit_width(magnitude_of_i));
    if (e_max > missing) {
      exponent_field = e_max - missing;
      return missing;
    }
    exponent_field = 0;
    return e_max - 1;
  }
};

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
  const uint64_t plans = (samples / SMALLEST_BLOCK + 1) * channels;
  return 4 * samples * channels + cascade_scratch_bytes(channels, samples, long_order) +
         (sizeof(int32_t*) + sizeof(std::size_t)) * channels + sizeof(ChannelPlan) * plans +
         (encoding ? sizeof(double) * samples : 0);
}

// A channel's linear predictor: its order, then, when it has one, its shift, the width of
// its coefficients and the coefficients.
void put_predictor(BitStream& bits, const ChannelPlan& p) {
  put_bits(bits, p.lpc_order, LPC_ORDER_BITS);
  if (p.lpc_order == 0) return;
  unsigned width = 1;
  for (unsigned i = 0; i < p.lpc_order; ++i) {
    const int32_t v = p.lpc[i];
    width = std::max(width, 1 + static_cast<unsigned>(
                                    std::bit_width(static_cast<uint32_t>(v < 0 ? -(v + 1) : v))));
  }
  put_bits(bits, p.lpc_shift, LPC_SHIFT_BITS);
  put_bits(bits, width, LPC_WIDTH_BITS);
  for (unsigned i = 0; i < p.lpc_order; ++i) {
    put_bits(bits, static_cast<uint32_t>(p.lpc[i]) & ((1u << width) - 1), width);
  }
}

void read_predictor(BitStream& bits, ChannelPlan& p) {
  p.lpc_order = read_field(bits, LPC_ORDER_BITS);
  if (p.lpc_order > CASCADE_MAX_LPC) throw ConversionError(Failure::format);
  if (p.lpc_order == 0) return;
  p.lpc_shift = read_field(bits, LPC_SHIFT_BITS);
  const unsigned width = read_field(bits, LPC_WIDTH_BITS);
  if (width == 0 || width > LPC_MAX_WIDTH) throw ConversionError(Failure::format);
  for (unsigned i = 0; i < p.lpc_order; ++i) {
    const uint32_t raw = read_field(bits, width);
    const uint32_t sign = 1u << (width - 1);
    p.lpc[i] = static_cast<int32_t>((raw ^ sign)) - static_cast<int32_t>(sign);
  }
}

// The sample bits of channel c at time t of a frame of 4-byte samples.
uint32_t sample_bits_at(const uint8_t* pcm, uint32_t channels, uint32_t c, uint32_t t) {
  return get_le32(pcm + 4 * (std::size_t{t} * channels + c));
}

// The frame's e_max: the largest scale of its finite samples, 1 when it has none.
unsigned float_range(const int32_t* const* rows, uint32_t channels, uint32_t samples) {
  unsigned e_max = 1;
  for (uint32_t c = 0; c < channels; ++c) {
    for (uint32_t t = 0; t < samples; ++t) {
      const auto b = static_cast<uint32_t>(rows[c][t]);
      if (FloatSplit::finite(b)) e_max = std::max(e_max, FloatSplit::scale(b));
    }
  }
  return e_max;
}

// Writes what the integer parts of a frame's float samples leave out. rows hold the
// integer parts, the PCM the samples.
void put_float_rest(BitStream& bits, const uint8_t* pcm, const int32_t* const* rows,
                    uint32_t channels, uint32_t samples, unsigned e_max) {
  bool low_bits = false;
  for (uint32_t c = 0; c < channels && !low_bits; ++c) {
    for (uint32_t t = 0; t < samples; ++t) {
      const int32_t i = rows[c][t];
      if (i == 0) continue;
      const uint32_t b = sample_bits_at(pcm, channels, c, t);
      if ((FloatSplit::magnitude(b) & ((1u << (e_max - FloatSplit::scale(b))) - 1)) != 0) {
        low_bits = true;
        break;
      }
    }
  }
  put_bits(bits, e_max, FLOAT_EXPONENT_BITS);
  put_bits(bits, low_bits ? 1 : 0, 1);
  for (uint32_t c = 0; c < channels; ++c) {
    for (uint32_t t = 0; t < samples; ++t) {
      const int32_t i = rows[c][t];
      const uint32_t b = sample_bits_at(pcm, channels, c, t);
      if (i == 0) {
        put_bits(bits, b != 0 ? 1 : 0, 1);
        if (b != 0) put_bits(bits, b, 32);
      } else if (low_bits) {
        const unsigned drop = e_max - FloatSplit::scale(b);
        put_bits(bits, FloatSplit::magnitude(b) & ((1u << drop) - 1), drop);
      }
    }
  }
}

// Restores float samples' bits in rows from their integer parts and what follows them.
void get_float_rest(BitStream& bits, int32_t* const* rows, uint32_t channels, uint32_t samples) {
  const unsigned e_max = read_field(bits, FLOAT_EXPONENT_BITS);
  if (e_max == 0 || e_max == 0xFF) throw ConversionError(Failure::format);
  const bool low_bits = read_field(bits, 1) == 1;
  for (uint32_t c = 0; c < channels; ++c) {
    int32_t* row = rows[c];
    for (uint32_t t = 0; t < samples; ++t) {
      const int32_t i = row[t];
      if (i == 0) {
        row[t] = read_field(bits, 1) == 0 ? 0 : static_cast<int32_t>(read_field(bits, 32));
        continue;
      }
      const uint32_t sign = i < 0 ? FloatSplit::SIGN : 0;
      const uint32_t m = i < 0 ? 0u - static_cast<uint32_t>(i) : static_cast<uint32_t>(i);
      if (m >= FloatSplit::IMPLICIT << 1) throw ConversionError(Failure::format);
      unsigned exponent_field = 0;
      const unsigned drop = FloatSplit::dropped(m, e_max, exponent_field);
      const uint32_t low = low_bits ? read_field(bits, drop) : 0;
      const uint32_t magnitude = m << drop | low;
      row[t] = static_cast<int32_t>(sign | exponent_field << FloatSplit::MANTISSA_BITS |
                                    (magnitude & (FloatSplit::IMPLICIT - 1)));
    }
  }
}

// Each channel's count of zero low bits, 0 when it has none or is all zeros; two channels
// that the transform combines share the smaller count, so that they stay in one scale.
void zero_low_bits(const int32_t* const* rows, uint32_t channels, uint32_t samples, bool transform,
                   std::vector<unsigned>& shifts) {
  shifts.assign(channels, 0);
  unsigned common = 31;  // shifting a channel of zeros changes nothing
  for (uint32_t c = 0; c < channels; ++c) {
    uint32_t any = 0;
    for (uint32_t t = 0; t < samples; ++t) any |= static_cast<uint32_t>(rows[c][t]);
    shifts[c] = any == 0 ? 0 : static_cast<unsigned>(std::countr_zero(any));
    if (any != 0) common = std::min(common, shifts[c]);
  }
  if (transform) shifts.assign(channels, common == 31 ? 0 : common);
}

// Whether two rows' values are all within 2^30 in magnitude, so that the transform's
// differences fit 32 bits.
bool fits_transform(const int32_t* const* rows, uint32_t samples) {
  constexpr int32_t LIMIT = 1 << 30;
  for (uint32_t c = 0; c < 2; ++c) {
    for (uint32_t t = 0; t < samples; ++t) {
      if (rows[c][t] >= LIMIT || rows[c][t] < -LIMIT) return false;
    }
  }
  return true;
}

void encode_frame2(const uint8_t* pcm, uint32_t sample_bits, uint32_t channels, uint32_t samples,
                   const Frame2Settings& settings, Version2Work& work, BitStream& bits) {
  const uint32_t bps = bytes_per_sample(sample_bits);
  const bool floating = float_samples(sample_bits);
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

  unsigned e_max = 0;
  if (floating) {
    e_max = float_range(rows, channels, samples);
    for (uint32_t c = 0; c < channels; ++c) {
      for (uint32_t t = 0; t < samples; ++t) {
        rows[c][t] = FloatSplit::integer(static_cast<uint32_t>(rows[c][t]), e_max);
      }
    }
  }

  // The transform helps two channels; over more, their own and their neighbour's
  // filters do better on the channels as they are. Its differences wrap beyond 32 bits,
  // which would make loud 32-bit audio look like noise.
  const bool transform = channels == 2 && fits_transform(rows, samples);
  zero_low_bits(rows, channels, samples, transform, work.shifts);
  const bool shifted =
      std::any_of(work.shifts.begin(), work.shifts.end(), [](unsigned z) { return z > 0; });
  if (shifted) {
    for (uint32_t c = 0; c < channels; ++c) {
      const unsigned z = work.shifts[c];
      for (uint32_t t = 0; t < samples && z > 0; ++t) rows[c][t] >>= z;
    }
  }
  if (transform) forward_transform(rows, channels, samples);
  const bool adaptive = settings.adaptive;
  const uint32_t block = SMALLEST_BLOCK << ENCODER_BLOCK_CODE;
  const uint32_t blocks = (samples + block - 1) / block;
  CascadePlan plan;
  plan.long_order = adaptive ? settings.long_order : 0;
  work.coded.clear();
  work.block_plans.clear();
  work.first_plan.clear();
  bits_restart_write(bits);
  put_bits(bits, !adaptive ? FRAME_PREDICTOR : shifted ? FRAME_SHIFTED_CASCADE : FRAME_CASCADE, 8);
  if (adaptive) put_bits(bits, settings.long_order / 16, LONG_ORDER_BITS);
  put_bits(bits, transform ? 1 : 0, 1);
  if (!adaptive) put_bits(bits, ENCODER_BLOCK_CODE, BLOCK_CODE_BITS);
  for (uint32_t c = 0; c < channels; ++c) {
    if (shifted || !adaptive) put_bits(bits, work.shifts[c], ZERO_BITS_BITS);
    if (is_constant(rows[c], samples)) {
      put_bits(bits, 1, 1);
      put_bits(bits, static_cast<uint32_t>(rows[c][0]), 32);
      continue;
    }
    put_bits(bits, 0, 1);
    if (adaptive) {
      ChannelPlan& p = plan.channels.emplace_back();
      analyse_channel(rows[c], samples, settings.lpc_order, p, work.analysis);
      put_predictor(bits, p);
      put_bits(bits, p.long_shift, LONG_SHIFT_BITS);
    } else {
      work.first_plan.push_back(work.block_plans.size());
      for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t begin = b * block;
        ChannelPlan& p = work.block_plans.emplace_back();
        fit_predictor(rows[c] + begin, std::min(block, samples - begin), settings.lpc_order, p,
                      work.analysis);
        put_predictor(bits, p);
      }
    }
    work.coded.push_back(rows[c]);
  }
  const auto n = static_cast<uint32_t>(work.coded.size());
  if (adaptive) {
    cascade_encode(plan, work.coded.data(), samples, work.scratch);
  } else {
    for (uint32_t c = 0; c < n; ++c) {
      predictor_encode(std::span(work.block_plans).subspan(work.first_plan[c], blocks), block,
                       work.coded[c], samples);
    }
  }
  try {
    for (uint32_t c = 0; c < n; ++c) {
      residual_encode(bits, std::span<const int32_t>(work.coded[c], samples));
    }
    if (floating) {
      // The integer parts again, as the decoder has them when it reads the rest.
      split_samples(pcm, bps, channels, samples, rows);
      for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t t = 0; t < samples; ++t) {
          rows[c][t] = FloatSplit::integer(static_cast<uint32_t>(rows[c][t]), e_max);
        }
      }
      put_float_rest(bits, pcm, rows, channels, samples, e_max);
    }
  } catch (const BitsLimitReached&) {
    // Larger than the room the caller gave, which is more than the PCM takes.
    write_verbatim(pcm, pcm_bytes, bits);
    return;
  }
  if (bits_byte_count(bits) > pcm_bytes + 1) write_verbatim(pcm, pcm_bytes, bits);
}

void decode_frame2_pcm(BitStream& bits, uint32_t byte_count, uint32_t channels, uint32_t samples,
                       uint32_t sample_bits, Version2Work& work, std::vector<uint8_t>& pcm) {
  const uint32_t bps = bytes_per_sample(sample_bits);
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
  if (kind != FRAME_CASCADE && kind != FRAME_SHIFTED_CASCADE && kind != FRAME_PREDICTOR)
    throw ConversionError(Failure::format);
  const bool adaptive = kind != FRAME_PREDICTOR;
  const bool shifted = kind != FRAME_CASCADE;

  bits.bit_pos = 8;
  CascadePlan plan;
  if (adaptive) plan.long_order = read_field(bits, LONG_ORDER_BITS) * 16;
  if (plan.long_order > CASCADE_MAX_LONG) throw ConversionError(Failure::format);
  const bool transform = read_field(bits, 1) == 1;
  const uint32_t block = adaptive ? 0 : SMALLEST_BLOCK << read_field(bits, BLOCK_CODE_BITS);
  const uint32_t blocks =
      adaptive ? 0 : static_cast<uint32_t>((uint64_t{samples} + block - 1) / block);
  alloc_channel_buffers(work.rows, channels, samples);
  int32_t* const* rows = work.rows.rows.data();
  work.coded.clear();
  work.block_plans.clear();
  work.first_plan.clear();
  work.shifts.assign(channels, 0);
  for (uint32_t c = 0; c < channels; ++c) {
    if (shifted) work.shifts[c] = read_field(bits, ZERO_BITS_BITS);
    if (read_field(bits, 1) == 1) {
      const auto value = static_cast<int32_t>(read_field(bits, 32));
      std::fill_n(rows[c], samples, value);
      continue;
    }
    if (adaptive) {
      ChannelPlan& p = plan.channels.emplace_back();
      read_predictor(bits, p);
      p.long_shift = read_field(bits, LONG_SHIFT_BITS);
      if (p.long_shift > LONG_MAX_SHIFT) throw ConversionError(Failure::format);
    } else {
      work.first_plan.push_back(work.block_plans.size());
      for (uint32_t b = 0; b < blocks; ++b) read_predictor(bits, work.block_plans.emplace_back());
    }
    work.coded.push_back(rows[c]);
  }
  // Every code takes a bit at least: a payload too short for the coded channels was not
  // written by the encoder.
  const auto n = static_cast<uint32_t>(work.coded.size());
  if (uint64_t{samples} * n > uint64_t{byte_count} * 8) throw ConversionError(Failure::format);
  for (uint32_t c = 0; c < n; ++c) {
    residual_decode(bits, std::span<int32_t>(work.coded[c], samples));
  }
  if (adaptive) {
    cascade_decode(plan, work.coded.data(), samples, work.scratch);
  } else {
    const auto plans = [&](uint32_t c) {
      return std::span<const ChannelPlan>(work.block_plans).subspan(work.first_plan[c], blocks);
    };
    uint32_t c = 0;
    for (; c + 1 < n; c += 2) {
      predictor_decode_pair(plans(c), work.coded[c], plans(c + 1), work.coded[c + 1], block,
                            samples);
    }
    if (c < n) predictor_decode(plans(c), block, work.coded[c], samples);
  }
  if (transform) inverse_transform(rows, channels, samples);
  for (uint32_t c = 0; c < channels; ++c) {
    const unsigned z = work.shifts[c];
    for (uint32_t t = 0; t < samples && z > 0; ++t) {
      rows[c][t] = static_cast<int32_t>(static_cast<uint32_t>(rows[c][t]) << z);
    }
  }
  if (float_samples(sample_bits)) get_float_rest(bits, rows, channels, samples);
  if (!codes_fill_payload(bits, byte_count)) throw ConversionError(Failure::format);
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

  void encode(const uint8_t* pcm, uint32_t sample_bits, uint32_t channels, uint32_t samples,
              FrameWork& work, BitStream& bits) const override {
    encode_frame2(pcm, sample_bits, channels, samples, settings_, static_cast<Version2Work&>(work),
                  bits);
  }

  // A constant frame has no codes; the other kinds' sizes are checked once their kind is
  // known.
  void check_payload_size(uint64_t, uint32_t, uint32_t) const override {}

  // A constant frame makes its PCM without rows, and a verbatim one must hold all of it.
  bool restores_rows(const BitStream& payload) const override {
    return payload.held > 0 &&
           (payload.data[0] == FRAME_CASCADE || payload.data[0] == FRAME_SHIFTED_CASCADE ||
            payload.data[0] == FRAME_PREDICTOR);
  }

  void decode(BitStream& bits, uint32_t byte_count, uint32_t channels, uint32_t samples,
              uint32_t sample_bits, FrameWork& work, std::vector<uint8_t>& pcm) const override {
    decode_frame2_pcm(bits, byte_count, channels, samples, sample_bits,
                      static_cast<Version2Work&>(work), pcm);
  }

 private:
  Frame2Settings settings_;
};

}  // namespace

const FrameCodec& frame_version2(bool extra) {
  static const Version2 normal({false, 0, LPC_ORDER_NORMAL});
  static const Version2 strong({true, LONG_ORDER_EXTRA, LPC_ORDER_EXTRA});
  return extra ? strong : normal;
}

}  // namespace vizezu
