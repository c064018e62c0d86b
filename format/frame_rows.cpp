/*
 * Moves a frame's samples between interleaved PCM bytes and per-channel int32 rows held in one
 * reusable block, and applies the reversible inter-channel difference transform to those rows. A
 * frame is laid out by alloc_channel_buffers, filled by split_samples or a decoder, transformed
 * forward before coding or backward after decoding, and written back by join_samples.
 */
#include "format/frame_rows.h"

#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include "codec/filter.h"
#include "format/bytes.h"

namespace vizezu {

void alloc_channel_buffers(ChannelBuffers& buffers, uint32_t channels, uint64_t length) {
  const uint64_t values = uint64_t{channels} * length;
  // channels x length is formed in 64 bits. Capping it at half of size_t's range in int32 values
  // keeps the byte size of storage far from overflow.
  if (values > std::numeric_limits<std::size_t>::max() / sizeof(int32_t) / 2)
    throw std::bad_alloc();
  // Storage only grows, and a smaller request reuses the block. The old block is freed before the
  // larger one is made, so the two are never held at once.
  if (buffers.storage.size() < values) {
    buffers.storage.clear();
    buffers.storage.shrink_to_fit();
    buffers.storage.resize(values);
  }
  buffers.rows.resize(channels);
  // The pointers are reset on every call because a resize may have moved storage. k * length is
  // computed in 64 bits.
  for (uint32_t k = 0; k < channels; ++k) buffers.rows[k] = buffers.storage.data() + k * length;
}

namespace {

// Stereo 16-bit PCM, the commonest shape, as one 32-bit word per sample frame, so that
// the conversion loops compile to vector code.
constexpr bool little_endian_host = std::endian::native == std::endian::little;

// A 24-bit sample: three bytes of two's complement, least significant first. Flipping
// the sign bit and subtracting it again extends the sign in unsigned arithmetic; the
// conversion to int32_t is then modulo 2^32.
inline int32_t get_sample24(const uint8_t* p) {
  const uint32_t u = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  // Bytes FF FF FF give 0x7FFFFF - 0x800000 = -1, and bytes 00 00 80 give -8388608.
  return static_cast<int32_t>((u ^ 0x800000u) - 0x800000u);
}

inline void put_sample24(uint8_t* p, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
}

}  // namespace

void split_samples(const uint8_t* raw, uint32_t bytes_per_sample, uint32_t channels,
                   uint32_t frames, int32_t* const* rows) {
  // On a little-endian host, one 4-byte load holds the left sample in its low half and the right
  // sample in its high half.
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
      // This is unsigned 8-bit PCM: byte 0 becomes -128, 128 becomes 0 and 255 becomes 127.
      for (uint32_t i = 0; i < frames; ++i) row[i] = int32_t{p[std::size_t{i} * channels]} - 128;
    }
  } else if (bytes_per_sample == 3) {
    const std::size_t stride = 3 * std::size_t{channels};
    for (uint32_t k = 0; k < channels; ++k) {
      int32_t* row = rows[k];
      const uint8_t* p = raw + 3 * std::size_t{k};
      for (uint32_t i = 0; i < frames; ++i) row[i] = get_sample24(p + i * stride);
    }
  } else if (bytes_per_sample == 4) {
    const std::size_t stride = 4 * std::size_t{channels};
    for (uint32_t k = 0; k < channels; ++k) {
      int32_t* row = rows[k];
      const uint8_t* p = raw + 4 * std::size_t{k};
      for (uint32_t i = 0; i < frames; ++i) row[i] = static_cast<int32_t>(get_le32(p + i * stride));
    }
  } else {
    // Every bytes_per_sample other than 1, 3 and 4 is read as 16-bit.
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

void join_samples(const int32_t* const* rows, uint32_t bytes_per_sample, uint32_t channels,
                  uint32_t count, uint8_t* raw) {
  if (little_endian_host && bytes_per_sample == 2 && channels == 2) {
    const int32_t* left = rows[0];
    const int32_t* right = rows[1];
    for (uint32_t i = 0; i < count; ++i) {
      // Each value keeps only its low 16 bits, so 40000 is written as -25536.
      const uint32_t word =
          (static_cast<uint32_t>(left[i]) & 0xFFFF) | (static_cast<uint32_t>(right[i]) << 16);
      std::memcpy(raw + 4 * std::size_t{i}, &word, 4);
    }
  } else if (bytes_per_sample == 1) {
    for (uint32_t k = 0; k < channels; ++k) {
      const int32_t* row = rows[k];
      uint8_t* p = raw + k;
      for (uint32_t i = 0; i < count; ++i) {
        // Adding 128 modulo 256 undoes split_samples: -128 becomes 0 and 127 becomes 255.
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
  } else if (bytes_per_sample == 4) {
    const std::size_t stride = 4 * std::size_t{channels};
    for (uint32_t k = 0; k < channels; ++k) {
      const int32_t* row = rows[k];
      uint8_t* p = raw + 4 * std::size_t{k};
      for (uint32_t i = 0; i < count; ++i) put_le32(p + i * stride, static_cast<uint32_t>(row[i]));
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

void forward_transform(int32_t* const* rows, uint32_t channels, uint32_t count) {
  if (channels < 2) return;
  // Column by column, so that each row is walked in order: first the differences (each
  // from the untransformed right-hand neighbour), then the last channel.
  for (uint32_t j = 0; j + 1 < channels; ++j) {
    int32_t* d = rows[j];
    const int32_t* x = rows[j + 1];
    // Ascending j matters: row j+1 is still untouched when row j takes x[j+1] - x[j].
    for (uint32_t i = 0; i < count; ++i) d[i] = wrapping_sub(x[i], d[i]);
  }
  int32_t* last = rows[channels - 1];
  const int32_t* diff = rows[channels - 2];
  // For stereo, L 10 and R 4 give the difference -6, then last = 4 - (-3) = 7. The division
  // truncates toward zero, and inverse_transform divides the same stored difference, so this step
  // undoes exactly.
  for (uint32_t i = 0; i < count; ++i) last[i] = wrapping_sub(last[i], diff[i] / 2);
}

void inverse_transform(int32_t* const* rows, uint32_t channels, uint32_t count) {
  if (channels < 2) return;
  int32_t* last = rows[channels - 1];
  const int32_t* diff = rows[channels - 2];
  // The last channel is restored first, while the difference it was centred on is still stored: 7
  // + (-3) gives 4.
  for (uint32_t i = 0; i < count; ++i) last[i] = wrapping_add(last[i], diff[i] / 2);
  // j runs from channels-2 down to 0, so row j+1 is already restored when row j recovers x[j+1] -
  // d: 4 - (-6) gives 10.
  for (uint32_t j = channels - 1; j-- > 0;) {
    int32_t* d = rows[j];
    const int32_t* x = rows[j + 1];
    for (uint32_t i = 0; i < count; ++i) d[i] = wrapping_sub(x[i], d[i]);
  }
}

bool codes_fill_payload(const BitStream& bits, uint32_t byte_count) {
  // This fails when the codes ran past the payload or ended a full byte or more before its end.
  // For the remaining positions, used counts the code bits in the last byte, and shifting by it
  // leaves only the padding, which must be zero.
  if (bits.bit_pos > uint64_t{byte_count} * 8 || bits.bit_pos + 8 <= uint64_t{byte_count} * 8) {
    return false;
  }
  const uint64_t last = byte_count - 1;
  const unsigned used = static_cast<unsigned>(bits.bit_pos - last * 8);  // 1 .. 8
  return (bits_payload_byte(bits, last) >> used) == 0;
}

}  // namespace vizezu
