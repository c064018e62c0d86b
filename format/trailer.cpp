/*
 * Writes and reads the checksum block that ends a stream. find_trailer reads the foot from the
 * stream's end, checks that its block_size could fit, and reads the head where the block must
 * start. It then checks the sizes and reads the whole block in file order with copy_bytes, keeping
 * a separate CRC-32 of the kept head bytes and of the tail bytes. The encoders leave the foot's
 * CRC to the caller. copy_bytes also copies bytes from a source to a sink.
 */
#include "format/trailer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "format/bytes.h"
#include "format/convert.h"
#include "format/crc32.h"
#include "format/failure.h"
#include "format/stream.h"

namespace vizezu {

namespace {

// 64 KiB caps the buffer, however large the block is.
constexpr std::size_t COPY_BUFFER = 64 << 10;

void put_le64(uint8_t* p, uint64_t v) {
  put_le32(p, static_cast<uint32_t>(v));
  put_le32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t get_le64(const uint8_t* p) {
  return get_le32(p) | uint64_t{get_le32(p + 4)} << 32;
}

}  // namespace

std::array<uint8_t, TRAILER_HEAD_SIZE> encode_trailer_head(const TrailerHead& h) {
  std::array<uint8_t, TRAILER_HEAD_SIZE> b{};
  // Bytes 6 and 7 stay zero from the initialiser, and decode_trailer_head requires them to.
  std::memcpy(&b[0], TRAILER_HEAD_MAGIC.data(), 4);
  b[4] = h.version;
  b[5] = h.flags;
  put_le32(&b[8], h.header_crc);
  put_le32(&b[12], h.pcm_crc);
  put_le64(&b[16], h.head_size);
  return b;
}

std::array<uint8_t, TRAILER_FOOT_SIZE> encode_trailer_foot(const TrailerFoot& f) {
  std::array<uint8_t, TRAILER_FOOT_SIZE> b{};
  put_le64(&b[0], f.tail_size);
  put_le64(&b[8], f.block_size);
  put_le32(&b[16], f.crc);
  // The CRC at byte 16 covers the block up to it, which includes only the foot's first 16 bytes.
  std::memcpy(&b[20], TRAILER_FOOT_MAGIC.data(), 4);
  return b;
}

bool decode_trailer_head(const uint8_t* b, TrailerHead& h) {
  if (std::memcmp(b, TRAILER_HEAD_MAGIC.data(), 4) != 0) return false;
  h.version = b[4];
  h.flags = b[5];
  // A newer version throws, so it is reported as such and not as a missing or damaged block.
  // Version 0 returns false at the check below.
  if (h.version > TRAILER_VERSION) {
    throw ConversionError(Failure::format, Reason::block_newer_version);
  }
  h.header_crc = get_le32(&b[8]);
  h.pcm_crc = get_le32(&b[12]);
  h.head_size = get_le64(&b[16]);
  // Accepts only version 1 with no flag but TRAILER_LAYOUT and zero reserved bytes. Without that
  // flag, head_size must be 0. tail_size is checked by find_trailer.
  return h.version == TRAILER_VERSION && (h.flags & ~TRAILER_LAYOUT) == 0 && b[6] == 0 &&
         b[7] == 0 && ((h.flags & TRAILER_LAYOUT) != 0 || h.head_size == 0);
}

bool decode_trailer_foot(const uint8_t* b, TrailerFoot& f) {
  // The magic alone is required here; find_trailer checks whether the fields agree.
  if (std::memcmp(&b[20], TRAILER_FOOT_MAGIC.data(), 4) != 0) return false;
  f.tail_size = get_le64(&b[0]);
  f.block_size = get_le64(&b[8]);
  f.crc = get_le32(&b[16]);
  return true;
}

void copy_bytes(ByteSource& in, uint64_t size, ByteSink* out, uint32_t* crc, uint32_t* part_crc) {
  // For a size of 0, the buffer is empty and the loop never runs.
  std::vector<uint8_t> buffer(static_cast<std::size_t>(std::min<uint64_t>(size, COPY_BUFFER)));
  while (size > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, buffer.size()));
    read_record(in, buffer.data(), n);
    // The same bytes extend both CRCs: the running one over the whole block and the one for this
    // part only.
    if (crc != nullptr) *crc = crc32_extend(*crc, buffer.data(), n);
    if (part_crc != nullptr) *part_crc = crc32_extend(*part_crc, buffer.data(), n);
    if (out != nullptr) write_record(*out, buffer.data(), n);
    size -= n;
  }
}

std::optional<Trailer> find_trailer(ByteSource& in, uint64_t stream_size) {
  constexpr uint64_t smallest = TRAILER_HEAD_SIZE + TRAILER_FOOT_SIZE;
  // The smallest stream that can hold a block is 16 + 24 + 24 = 64 bytes.
  if (stream_size < STREAM_HEADER_SIZE + smallest) return std::nullopt;
  Trailer t;
  uint8_t foot[TRAILER_FOOT_SIZE];
  if (!in.seek(stream_size - TRAILER_FOOT_SIZE)) return std::nullopt;
  read_record(in, foot, sizeof foot);
  if (!decode_trailer_foot(foot, t.foot)) return std::nullopt;
  // A foot is taken as one only when the block it states fits behind the stream header
  // and starts with a head: four bytes at the end of a stream without a block, by chance
  // alike, are then not enough to mistake it for one.
  const TrailerFoot& f = t.foot;
  // For example, a 1000-byte stream whose foot states a 100-byte block puts the head at 900. A
  // block_size above 984 would overlap the stream header.
  if (f.block_size < smallest || f.block_size > stream_size - STREAM_HEADER_SIZE) {
    return std::nullopt;
  }
  t.offset = stream_size - f.block_size;
  uint8_t head[TRAILER_HEAD_SIZE];
  if (!in.seek(t.offset)) return std::nullopt;
  read_record(in, head, sizeof head);
  if (std::memcmp(head, TRAILER_HEAD_MAGIC.data(), 4) != 0) return std::nullopt;
  // From here on, the stream has a block: whatever does not fit is damage.
  return at_record(NO_FRAME, t.offset, [&] {
    // The subtractions cannot wrap, because block_size is at least 48. The head and tail sizes
    // must fill the block exactly: a 148-byte block with a head_size of 60 needs a tail_size of
    // 40.
    if (!decode_trailer_head(head, t.head) || t.head.head_size > f.block_size - smallest ||
        f.tail_size != f.block_size - smallest - t.head.head_size) {
      throw ConversionError(Failure::format, Reason::block_damaged);
    }
    // Reading continues from just past the head, so the CRC runs in block order: head, kept head
    // bytes, tail bytes, then the foot's first 16 bytes, which is exactly what the foot's CRC
    // covers.
    uint32_t crc = crc32(head, sizeof head);
    copy_bytes(in, t.head.head_size, nullptr, &crc, &t.head_bytes_crc);
    copy_bytes(in, f.tail_size, nullptr, &crc, &t.tail_bytes_crc);
    crc = crc32_extend(crc, foot, 16);
    if (crc != f.crc) throw ConversionError(Failure::format, Reason::block_damaged);
    return std::optional<Trailer>(t);
  });
}

}  // namespace vizezu
