/*
 * Builds the canonical 44-byte WAV header and moves interleaved 8-, 16- and 24-bit PCM between a
 * byte source, rows of int32_t (one per channel) and a byte sink. read_samples fills a byte buffer
 * with as many whole samples as the source gives, split_samples deinterleaves that buffer into the
 * rows, and join_samples interleaves rows back into the same byte layout for write_samples, which
 * writes every whole sample or throws. 8-bit samples are unsigned around 128; 16- and 24-bit ones
 * are signed, least significant byte first.
 */
#include "format/wave.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "format/bytes.h"

namespace vizezu {

namespace {

constexpr std::array<uint8_t, 4> tag(const char (&s)[5]) {
  return {static_cast<uint8_t>(s[0]), static_cast<uint8_t>(s[1]), static_cast<uint8_t>(s[2]),
          static_cast<uint8_t>(s[3])};
}

// First read size when the samples of a frame are read: larger frames are read in
// steps that double, each only once the previous one came back full.
constexpr std::size_t FIRST_READ = 1 << 20;

}  // namespace

// Offsets: RIFF id and size at 0 and 4, "WAVE" at 8, the fmt chunk from 12, and the data id and
// size at 36 and 40.
std::array<uint8_t, WAVE_HEADER_SIZE> encode_wave_header(const WaveHeader& h) {
  std::array<uint8_t, WAVE_HEADER_SIZE> b{};
  std::memcpy(&b[0], h.riff_id.data(), 4);
  put_le32(&b[4], h.riff_size);
  std::memcpy(&b[8], h.wave_id.data(), 4);
  std::memcpy(&b[12], h.fmt_id.data(), 4);
  put_le32(&b[16], h.fmt_size);
  put_le16(&b[20], h.format_tag);
  put_le16(&b[22], h.channels);
  put_le32(&b[24], h.sample_rate);
  put_le32(&b[28], h.byte_rate);
  put_le16(&b[32], h.block_align);
  put_le16(&b[34], h.bits_per_sample);
  std::memcpy(&b[36], h.data_id.data(), 4);
  put_le32(&b[40], h.data_size);
  return b;
}

WaveHeader decode_wave_header(std::span<const uint8_t, WAVE_HEADER_SIZE> b) {
  WaveHeader h;
  std::memcpy(h.riff_id.data(), &b[0], 4);
  h.riff_size = get_le32(&b[4]);
  std::memcpy(h.wave_id.data(), &b[8], 4);
  std::memcpy(h.fmt_id.data(), &b[12], 4);
  h.fmt_size = get_le32(&b[16]);
  h.format_tag = get_le16(&b[20]);
  h.channels = get_le16(&b[22]);
  h.sample_rate = get_le32(&b[24]);
  h.byte_rate = get_le32(&b[28]);
  h.block_align = get_le16(&b[32]);
  h.bits_per_sample = get_le16(&b[34]);
  std::memcpy(h.data_id.data(), &b[36], 4);
  h.data_size = get_le32(&b[40]);
  return h;
}

WaveHeader make_wave_header(uint16_t channels, uint32_t sample_rate, uint16_t bits_per_sample,
                            uint32_t samples_per_channel) {
  const uint32_t bps = bits_per_sample / 8u;  // 8, 16 or 24 bits: whole bytes
  WaveHeader h;
  h.riff_id = tag("RIFF");
  h.wave_id = tag("WAVE");
  h.fmt_id = tag("fmt ");
  h.fmt_size = 16;
  // Always integer PCM; bits_per_sample is stored unchanged.
  h.format_tag = 1;
  h.channels = channels;
  h.sample_rate = sample_rate;
  // For 2 channels of 3 bytes at 48000 Hz: byte_rate 288000, block_align 6.
  h.byte_rate = sample_rate * channels * bps;
  h.block_align = static_cast<uint16_t>(channels * bps);
  h.bits_per_sample = bits_per_sample;
  h.data_id = tag("data");
  h.data_size = samples_per_channel * channels * bps;
  // 36 is the 44-byte header less the 8 bytes of the RIFF id and size.
  h.riff_size = h.data_size + 36;
  return h;
}

uint32_t read_samples(ByteSource& in, uint32_t bytes_per_sample, uint32_t count,
                      std::vector<uint8_t>& raw) {
  // Taken in size_t, so count times bytes_per_sample does not wrap at 2^32. Reads aim at targets
  // that grow by doubling: for 5 MiB wanted, 1, 2, 4 and then 5 MiB, the buffer resized to each
  // target before its read.
  const std::size_t wanted = std::size_t{count} * bytes_per_sample;
  std::size_t got = 0;
  std::size_t step = std::min(wanted, FIRST_READ);
  while (got < wanted) {
    const std::size_t target = std::min(wanted, got + step);
    // raw only grows here, so a buffer kept from an earlier call is reused; the resize after the
    // loop trims it.
    if (raw.size() < target) {
      raw.reserve(target);  // exactly: the caller has charged this much
      raw.resize(target);
    }
    const std::size_t n = in.read(raw.data() + got, target - got);
    got += n;
    // A short read ends the loop: it is taken as the end of the input, and nothing is read again.
    if (got < target) break;
    step = got;
  }
  // Bytes of an incomplete last sample stay at the end of raw; items leaves them out.
  raw.resize(got);
  const uint32_t items = static_cast<uint32_t>(got / bytes_per_sample);
  // Also thrown when count is 0, since then nothing is read.
  if (items == 0) throw ConversionError(Failure::read);
  return items;
}

namespace {

// Stereo 16-bit PCM, the commonest shape, as one 32-bit word per sample frame, so that
// the conversion loops compile to vector code.
constexpr bool little_endian_host = std::endian::native == std::endian::little;

// A 24-bit sample: three bytes of two's complement, least significant first. Flipping
// the sign bit and subtracting it again extends the sign in unsigned arithmetic; the
// conversion to int32_t is then modulo 2^32.
inline int32_t get_sample24(const uint8_t* p) {
  // Example: bytes FF FF FF give u = 0xFFFFFF, 0x7FFFFF after the flip and 0xFFFFFFFF, that is -1,
  // after the subtraction; 00 00 80 gives -8388608.
  const uint32_t u = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  return static_cast<int32_t>((u ^ 0x800000u) - 0x800000u);
}

inline void put_sample24(uint8_t* p, int32_t value) {
  // Only the low 24 bits are written, so a value outside -8388608 .. 8388607 wraps.
  const auto u = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
}

}  // namespace

// Channel k of frame i is at byte (i * channels + k) * bytes_per_sample and goes to rows[k][i];
// each row must hold frames values. The word-wide path is taken only on a little-endian host,
// where a word's low half holds its first two bytes, the left sample.
void split_samples(const uint8_t* raw, uint32_t bytes_per_sample, uint32_t channels,
                   uint32_t frames, int32_t* const* rows) {
  if (little_endian_host && bytes_per_sample == 2 && channels == 2) {
    int32_t* left = rows[0];
    int32_t* right = rows[1];
    for (uint32_t i = 0; i < frames; ++i) {
      uint32_t word;
      std::memcpy(&word, raw + 4 * std::size_t{i}, 4);
      left[i] = static_cast<int16_t>(word & 0xFFFF);
      right[i] = static_cast<int16_t>(word >> 16);
    }
  } else if (bytes_per_sample == 1) {
    for (uint32_t k = 0; k < channels; ++k) {
      int32_t* row = rows[k];
      const uint8_t* p = raw + k;
      // 8-bit samples are unsigned with 128 as zero: 0 gives -128, 255 gives 127.
      for (uint32_t i = 0; i < frames; ++i) row[i] = int32_t{p[std::size_t{i} * channels]} - 128;
    }
  } else if (bytes_per_sample == 3) {
    const std::size_t stride = 3 * std::size_t{channels};
    for (uint32_t k = 0; k < channels; ++k) {
      int32_t* row = rows[k];
      const uint8_t* p = raw + 3 * std::size_t{k};
      for (uint32_t i = 0; i < frames; ++i) row[i] = get_sample24(p + i * stride);
    }
  } else {
    // Any width other than 1 or 3 bytes, outside the stereo path, is read as 16-bit.
    for (uint32_t k = 0; k < channels; ++k) {
      int32_t* row = rows[k];
      const uint8_t* p = raw + 2 * k;
      const std::size_t stride = 2 * std::size_t{channels};
      for (uint32_t i = 0; i < frames; ++i) {
        row[i] = static_cast<int16_t>(get_le16(p + i * stride));
      }
    }
  }
}

// The inverse of split_samples, with the same layout; each value keeps only the low bits its width
// holds, so values in range give back the bytes split_samples read.
void join_samples(const int32_t* const* rows, uint32_t bytes_per_sample, uint32_t channels,
                  uint32_t count, uint8_t* raw) {
  if (little_endian_host && bytes_per_sample == 2 && channels == 2) {
    const int32_t* left = rows[0];
    const int32_t* right = rows[1];
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t word =
          (static_cast<uint32_t>(left[i]) & 0xFFFF) | (static_cast<uint32_t>(right[i]) << 16);
      std::memcpy(raw + 4 * std::size_t{i}, &word, 4);
    }
  } else if (bytes_per_sample == 1) {
    for (uint32_t k = 0; k < channels; ++k) {
      const int32_t* row = rows[k];
      uint8_t* p = raw + k;
      for (uint32_t i = 0; i < count; ++i) {
        // Adds 128 in unsigned arithmetic and keeps the low byte: -128 gives 0, 127 gives 255.
        p[std::size_t{i} * channels] = static_cast<uint8_t>(static_cast<uint32_t>(row[i]) + 128);
      }
    }
  } else if (bytes_per_sample == 3) {
    const std::size_t stride = 3 * std::size_t{channels};
    for (uint32_t k = 0; k < channels; ++k) {
      const int32_t* row = rows[k];
      uint8_t* p = raw + 3 * std::size_t{k};
      for (uint32_t i = 0; i < count; ++i) put_sample24(p + i * stride, row[i]);
    }
  } else {
    const std::size_t stride = 2 * std::size_t{channels};
    for (uint32_t k = 0; k < channels; ++k) {
      const int32_t* row = rows[k];
      uint8_t* p = raw + 2 * k;
      for (uint32_t i = 0; i < count; ++i) {
        put_le16(p + i * stride, static_cast<uint16_t>(row[i]));
      }
    }
  }
}

uint32_t write_samples(ByteSink& out, uint32_t bytes_per_sample, std::span<const uint8_t> raw) {
  // Every sample or none: a write that stores part of them (a full disk, a file size
  // limit) fails the conversion there, rather than after the rest was decoded in vain.
  const std::size_t items = raw.size() / bytes_per_sample;
  // Bytes of an incomplete last sample at the end of raw are neither written nor counted; a raw
  // shorter than one sample throws.
  if (items == 0 || out.write(raw.data(), items * bytes_per_sample) != items * bytes_per_sample) {
    throw ConversionError(Failure::write);
  }
  return static_cast<uint32_t>(items);
}

}  // namespace vizezu
