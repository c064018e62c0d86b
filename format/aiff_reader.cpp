// AIFF and AIFF-C files: a "FORM" of big-endian chunks padded to even lengths, the format
// in "COMM" (the sample rate an 80-bit extended number) and the samples in "SSND", behind
// an offset. Samples are big-endian and an 8-bit one signed, or, in AIFF-C's "sowt",
// little-endian.
#include <cstring>
#include <optional>

#include "format/aiff.h"
#include "format/bytes.h"
#include "format/head_reader.h"
#include "format/stream.h"

namespace vizezu {

namespace {

[[noreturn]] void refuse(Reason reason) {
  throw ConversionError(Failure::format, reason);
}

uint32_t get_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint16_t get_be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// An 80-bit extended number (sign, 15-bit exponent, 64-bit mantissa with its integer
// bit) rounded to the nearest whole number, when that fits 32 bits.
std::optional<uint32_t> extended_to_u32(const uint8_t* p) {
  const unsigned exponent = (p[0] & 0x7Fu) << 8 | p[1];
  uint64_t mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa = mantissa << 8 | p[2 + i];
  if ((p[0] & 0x80) != 0 && mantissa != 0) return std::nullopt;  // negative
  if (mantissa == 0 || exponent < 16383 - 1) return 0;           // below one half
  const int shift = static_cast<int>(exponent) - 16383 - 63;
  if (shift > -32) return std::nullopt;  // 2^32 or more
  const unsigned right = static_cast<unsigned>(-shift);
  const uint64_t whole = right >= 64 ? 0 : mantissa >> right;
  const bool half_up = right <= 64 && ((mantissa >> (right - 1)) & 1) != 0;
  const uint64_t rounded = whole + (half_up ? 1 : 0);
  if (rounded > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(rounded);
}

struct Common {
  uint16_t channels = 0;
  uint16_t bits = 0;
  uint32_t rate = 0;
  SampleOrder order = SampleOrder::big_endian;
};

Common parse_comm(const uint8_t* b, uint64_t size, bool compressed_form) {
  if (size < (compressed_form ? 22u : 18u)) refuse(Reason::format_chunk_short);
  Common c;
  c.channels = get_be16(b);
  c.bits = get_be16(b + 6);
  const std::optional<uint32_t> rate = extended_to_u32(b + 8);
  if (!rate) refuse(Reason::sample_rate_range);
  c.rate = *rate;
  if (compressed_form) {
    const uint8_t* type = b + 18;
    const auto is = [&](const char(&id)[5]) { return std::memcmp(type, id, 4) == 0; };
    if (is("sowt")) {
      c.order = SampleOrder::little_signed;
    } else if (is("fl32") || is("FL32")) {
      if (c.bits != 32) refuse(Reason::float_samples);
      c.bits = FLOAT32_SAMPLES;
    } else if (is("fl64") || is("FL64")) {
      refuse(Reason::float_samples);
    } else if (!is("NONE") && !is("twos") && !is("in24") && !is("in32")) {
      refuse(Reason::compressed_samples);
    }
  }
  // A sample size that is not a whole number of bytes is stored in the next whole one,
  // its low bits zero, which the frames shift out.
  if (c.bits >= 1 && c.bits <= 32) c.bits = static_cast<uint16_t>((c.bits + 7) / 8 * 8);
  if (c.bits != 8 && c.bits != 16 && c.bits != 24 && c.bits != 32 && c.bits != FLOAT32_SAMPLES) {
    refuse(Reason::sample_size);
  }
  if (c.channels == 0) refuse(Reason::no_channels);
  return c;
}

}  // namespace

bool is_aiff(std::span<const uint8_t, CONTAINER_ID_SIZE> first) {
  return std::memcmp(first.data(), "FORM", 4) == 0 &&
         (std::memcmp(first.data() + 8, "AIFF", 4) == 0 ||
          std::memcmp(first.data() + 8, "AIFC", 4) == 0);
}

AudioLayout read_aiff_layout(ByteSource& in, std::span<const uint8_t, CONTAINER_ID_SIZE> first,
                             uint64_t head_limit, bool) {
  AudioLayout layout;
  layout.file_size = in.size();
  const bool seekable = layout.file_size.has_value();
  HeadReader head(in, seekable, layout.head, head_limit);
  const uint64_t file_size = layout.file_size.value_or(UINT64_MAX);
  head.take(first.data(), first.size());
  const bool compressed_form = std::memcmp(first.data() + 8, "AIFC", 4) == 0;
  const uint64_t form_end = std::min(file_size, 8 + uint64_t{get_be32(first.data() + 4)});

  std::optional<Common> common;
  uint64_t stated = 0;
  for (;;) {
    uint8_t chunk[8];
    if (seekable && head.position() + 8 > file_size) {
      if (head.position() == file_size) refuse(Reason::no_data_chunk);
      throw ConversionError(Failure::read);
    }
    head.read(chunk, sizeof chunk);
    const uint32_t size = get_be32(chunk + 4);
    if (std::memcmp(chunk, "SSND", 4) == 0) {
      if (!common) refuse(Reason::data_before_format);
      // The offset and block size, then `offset` bytes before the first sample.
      uint8_t offsets[8];
      if (size < 8) refuse(Reason::format_chunk_short);
      head.read(offsets, sizeof offsets);
      const uint32_t offset = get_be32(offsets);
      if (offset > size - 8) refuse(Reason::chunk_past_riff);
      head.skip(offset);
      stated = size - 8 - offset;
      break;
    }
    const uint64_t end = head.position() + size;
    if (end > form_end) {
      refuse(end > file_size ? Reason::chunk_past_file : Reason::chunk_past_riff);
    }
    if (std::memcmp(chunk, "COMM", 4) == 0 && !common) {
      uint8_t body[22] = {};
      const auto n = static_cast<std::size_t>(std::min<uint64_t>(size, sizeof body));
      head.read(body, n);
      common = parse_comm(body, size, compressed_form);
      head.skip(size - n);
    } else {
      head.skip(size);
    }
    if ((size & 1) != 0 && head.position() < file_size) head.skip(1);
  }

  layout.channels = common->channels;
  layout.bits_per_sample = common->bits;
  layout.sample_rate = common->rate;
  layout.order = common->order;
  layout.audio_offset = head.position();
  layout.head_crc = head.crc();
  const uint64_t block = uint64_t{common->channels} * bytes_per_sample(common->bits);
  if (!seekable) {
    layout.audio_bytes = stated;
  } else {
    layout.audio_bytes = std::min<uint64_t>(stated, file_size - layout.audio_offset);
    // What follows the audio is kept as it is.
    if (!in.seek(layout.audio_offset)) throw ConversionError(Failure::read);
  }
  if (layout.audio_bytes > MAX_AUDIO_BYTES) refuse(Reason::audio_too_long);
  layout.coded_bytes = layout.audio_bytes / block * block;
  return layout;
}

}  // namespace vizezu
