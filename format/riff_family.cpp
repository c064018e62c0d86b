// One walk over the chunks of a RIFF-family file, from its header to its audio.
#include "format/riff_family.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "format/bytes.h"
#include "format/convert.h"
#include "format/head_reader.h"
#include "format/stream.h"
#include "format/wav.h"

namespace vizezu {

namespace {

constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_FLOAT = 3;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// The bytes of a "fmt " chunk read: WAVE_FORMAT_EXTENSIBLE's 40; beyond them, skipped.
constexpr std::size_t FMT_READ = 40;
// The sub-format GUID of integer PCM, as stored: 00000001-0000-0010-8000-00aa00389b71.
constexpr uint8_t PCM_GUID[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint8_t FLOAT_GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// What streaming writers leave in a size they could not come back to fill.
constexpr uint32_t SIZE_UNKNOWN = 0xFFFFFFFF;

[[noreturn]] void refuse(Reason reason) {
  throw ConversionError(Failure::format, reason);
}

struct Format {
  uint16_t channels = 0;
  uint16_t bits = 0;  // as a stream states it: SAMPLE_FLOAT set for floating-point samples
  uint32_t rate = 0;
};

[[noreturn]] uint16_t refuse_float() {
  refuse(Reason::float_samples);
}

Format parse_fmt(const uint8_t* b, uint32_t size) {
  if (size < 16) refuse(Reason::format_chunk_short);
  Format f;
  const uint16_t tag = get_le16(b);
  f.channels = get_le16(b + 2);
  f.rate = get_le32(b + 4);
  f.bits = get_le16(b + 14);
  if (tag == FORMAT_EXTENSIBLE) {
    if (size < FMT_READ || get_le16(b + 16) < 22) refuse(Reason::extensible_chunk_short);
    const uint8_t* guid = b + 24;
    const bool is_float =
        guid[0] == FORMAT_FLOAT && guid[1] == 0 && std::memcmp(guid + 2, FLOAT_GUID_TAIL, 14) == 0;
    if (std::memcmp(guid, PCM_GUID, 16) != 0 && !is_float) refuse(Reason::compressed_samples);
    // Fewer valid bits than the container (20 in 24, 12 in 16) leave the low bits zero:
    // the container's samples are coded, which keeps them whatever they hold, and the
    // frames shift the zeros out.
    const uint16_t valid = get_le16(b + 18);
    if (valid == 0 || valid > f.bits) refuse(Reason::valid_bits_differ);
    if (is_float) f.bits = f.bits == 32 ? FLOAT32_SAMPLES : refuse_float();
  } else if (tag == FORMAT_FLOAT) {
    f.bits = f.bits == 32 ? FLOAT32_SAMPLES : refuse_float();
  } else if (tag != FORMAT_PCM) {
    refuse(Reason::compressed_samples);
  }
  if (f.bits != 8 && f.bits != 16 && f.bits != 24 && f.bits != 32 && f.bits != FLOAT32_SAMPLES) {
    refuse(Reason::sample_size);
  }
  if (f.channels == 0) refuse(Reason::no_channels);
  return f;
}

uint64_t get_le64(const uint8_t* p) {
  return get_le32(p) | uint64_t{get_le32(p + 4)} << 32;
}

// A chunk's header as the dialect lays it out.
struct ChunkHeader {
  uint8_t bytes[24] = {};
  const RiffDialect* dialect = nullptr;

  std::size_t size() const { return dialect->id_size + dialect->size_size; }
  bool is(const char (&id)[5]) const {
    return std::memcmp(bytes, id, 4) == 0 &&
           std::equal(dialect->id_suffix.begin(), dialect->id_suffix.end(), bytes + 4);
  }
  // The size field as stored.
  uint64_t stated() const {
    const uint8_t* p = bytes + dialect->id_size;
    return dialect->size_size == 8 ? get_le64(p) : get_le32(p);
  }
  // The bytes of its body, from a stated size (which may count the header).
  uint64_t body(uint64_t stated_size) const {
    if (!dialect->size_counts_header) return stated_size;
    return stated_size < size() ? 0 : stated_size - size();
  }
};

// Where the next chunk starts after a body that ends at `end`, unless the file ends
// first.
uint64_t aligned(uint64_t end, unsigned alignment, uint64_t file_size) {
  const uint64_t next = (end + alignment - 1) / alignment * alignment;
  return next <= file_size ? next : end;
}

}  // namespace

AudioLayout read_riff_layout(ByteSource& in,
                             std::span<const uint8_t, CONTAINER_ID_SIZE> first_bytes,
                             uint64_t head_limit, bool examine_after_audio,
                             const RiffDialect& dialect) {
  AudioLayout layout;
  layout.file_size = in.size();
  const bool seekable = layout.file_size.has_value();
  HeadReader head(in, seekable, layout.head, head_limit);
  const uint64_t file_size = layout.file_size.value_or(UINT64_MAX);

  // The file's header: an identifier, the size of what follows (or of the whole file),
  // and the form's identifier.
  uint8_t header[40] = {};
  std::memcpy(header, first_bytes.data(), CONTAINER_ID_SIZE);
  head.take(first_bytes.data(), first_bytes.size());
  head.read(header + CONTAINER_ID_SIZE, dialect.header_size - CONTAINER_ID_SIZE);
  if (!std::equal(dialect.form.begin(), dialect.form.end(),
                  header + dialect.header_size - dialect.form.size())) {
    refuse(Reason::not_riff_wave);
  }
  const uint8_t* riff_size_field = header + dialect.id_size;
  uint64_t riff_size =
      dialect.size_size == 8 ? get_le64(riff_size_field) : get_le32(riff_size_field);
  uint64_t riff_end = dialect.size_size == 8 ? riff_size : 8 + riff_size;
  bool riff_open = dialect.size_size == 4 && (riff_size == 0 || riff_size == SIZE_UNKNOWN);

  // The file's first 44 bytes, as far as it has them: a canonical header is one of them.
  uint8_t first[WAVE_HEADER_SIZE] = {};
  std::memcpy(first, header, std::min<std::size_t>(dialect.header_size, sizeof first));
  std::optional<Format> format;
  std::optional<uint64_t> ds64_data;  // the data chunk's size, from "ds64"
  uint64_t stated = 0;
  bool stated_open = false;
  for (bool first_chunk = true;; first_chunk = false) {
    ChunkHeader chunk;
    chunk.dialect = &dialect;
    // Chunks must end within the RIFF and the file; a RIFF size left open bounds nothing.
    const uint64_t chunk_end = std::min(file_size, riff_open ? UINT64_MAX : riff_end);
    if (seekable && head.position() + chunk.size() > file_size) {
      if (head.position() == file_size) refuse(Reason::no_data_chunk);
      throw ConversionError(Failure::read);
    }
    const uint64_t at = head.position();
    head.read(chunk.bytes, chunk.size());
    if (at + chunk.size() <= sizeof first) std::memcpy(first + at, chunk.bytes, chunk.size());
    if (dialect.ds64 && first_chunk != chunk.is("ds64")) refuse(Reason::no_ds64_chunk);
    if (chunk.is("data")) {
      if (!format) refuse(Reason::data_before_format);
      stated = chunk.body(chunk.stated());
      stated_open = dialect.size_size == 4 && chunk.stated() == SIZE_UNKNOWN;
      if (ds64_data && chunk.stated() == SIZE_UNKNOWN) {
        stated = *ds64_data;
        stated_open = false;
      } else if (ds64_data && stated != *ds64_data) {
        // Two sizes of one chunk: whichever were taken, the other would be wrong.
        refuse(Reason::ds64_contradicts_data);
      }
      break;
    }
    const uint64_t size = chunk.body(chunk.stated());
    const uint64_t end = head.position() + size;
    if (end > chunk_end)
      refuse(end > file_size ? Reason::chunk_past_file : Reason::chunk_past_riff);
    if (chunk.is("ds64")) {
      // 64-bit sizes of the RIFF, of the data chunk and of the sample count, then a table.
      uint8_t body[24] = {};
      if (size < sizeof body) refuse(Reason::no_ds64_chunk);
      head.read(body, sizeof body);
      if (get_le32(riff_size_field) == SIZE_UNKNOWN) {
        riff_end = 8 + get_le64(body);
        riff_open = false;
      }
      ds64_data = get_le64(body + 8);
      head.skip(size - sizeof body);
    } else if (chunk.is("fmt ") && !format) {
      uint8_t body[FMT_READ] = {};
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, FMT_READ));
      head.read(body, n);
      if (at + chunk.size() + n <= sizeof first) std::memcpy(first + at + chunk.size(), body, n);
      format = parse_fmt(body, static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)));
      head.skip(size - n);
    } else {
      head.skip(size);
    }
    // Padding up to the dialect's alignment follows, unless the file ends first.
    const uint64_t next = aligned(head.position(), dialect.alignment, file_size);
    if (next > head.position()) head.skip(next - head.position());
  }

  layout.channels = format->channels;
  layout.bits_per_sample = format->bits;
  layout.sample_rate = format->rate;
  layout.audio_offset = head.position();
  layout.head_crc = head.crc();
  const uint64_t block = uint64_t{format->channels} * bytes_per_sample(format->bits);
  const bool length_open = stated_open || (stated == 0 && riff_open);
  if (!seekable) {
    if (length_open) refuse(Reason::open_length_from_pipe);
    layout.audio_bytes = stated;
  } else {
    const uint64_t available = file_size - layout.audio_offset;
    layout.audio_bytes = length_open ? available : std::min<uint64_t>(stated, available);
    if (examine_after_audio && stated == 0 && !length_open && available > 0) {
      // The bytes after an empty data chunk must be chunks of the RIFF: anything else is
      // audio that a header states as none.
      const uint64_t end = riff_open ? file_size : std::min(riff_end, file_size);
      uint64_t at = layout.audio_offset;
      bool chunks = end > at;
      ChunkHeader chunk;
      chunk.dialect = &dialect;
      while (chunks && at + chunk.size() <= end) {
        if (!in.seek(at)) throw ConversionError(Failure::read);
        read_record(in, chunk.bytes, chunk.size());
        const uint64_t size = chunk.body(chunk.stated());
        at += chunk.size() + size;
        chunks = size <= end && at <= end;
        if (chunks) at = aligned(at, dialect.alignment, file_size);
      }
      if (!chunks) refuse(Reason::audio_after_empty_data);
    }
    // What follows the audio is kept as it is, chunks or not: a file that ends in a
    // chunk cut short, or in bytes that are no chunk, comes back the same.
    if (!in.seek(layout.audio_offset)) throw ConversionError(Failure::read);
  }
  if (layout.audio_bytes > MAX_AUDIO_BYTES) refuse(Reason::audio_too_long);
  layout.coded_bytes = layout.audio_bytes / block * block;
  // The canonical header states its sizes in 32 bits without wrapping.
  if (layout.audio_offset == WAVE_HEADER_SIZE &&
      layout.coded_bytes <= UINT32_MAX - (WAVE_HEADER_SIZE - 8)) {
    const auto canonical = encode_wave_header(
        make_wave_header(layout.channels, layout.sample_rate, layout.bits_per_sample,
                         static_cast<uint32_t>(layout.coded_bytes / block)));
    layout.canonical_header = std::equal(canonical.begin(), canonical.end(), first);
  }
  return layout;
}

}  // namespace vizezu
