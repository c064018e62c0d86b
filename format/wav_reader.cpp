// Walks a WAV file's RIFF chunks to find its format and its audio.
#include <algorithm>
#include <cstring>
#include <new>

#include "format/bytes.h"
#include "format/convert.h"
#include "format/crc32.h"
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

bool is_id(const uint8_t* p, const char (&id)[5]) {
  return std::memcmp(p, id, 4) == 0;
}

[[noreturn]] void refuse(Reason reason) {
  throw ConversionError(Failure::format, reason);
}

// Reads the header region front to back, every byte of it (chunks that are skipped too),
// so that its CRC can tell whether it reads the same again; keeps its bytes when the
// source cannot seek.
class HeadReader {
 public:
  HeadReader(ByteSource& in, bool seekable, std::vector<uint8_t>& kept, uint64_t limit)
      : in_(in), seekable_(seekable), kept_(kept), limit_(limit) {}

  uint64_t position() const { return position_; }
  uint32_t crc() const { return crc_; }

  void read(void* bytes, std::size_t size) {
    read_record(in_, bytes, size);
    keep(bytes, size);
    crc_ = crc32_extend(crc_, static_cast<const uint8_t*>(bytes), size);
    position_ += size;
  }

  // Bytes the caller read from the source before.
  void take(const void* bytes, std::size_t size) {
    keep(bytes, size);
    crc_ = crc32_extend(crc_, static_cast<const uint8_t*>(bytes), size);
    position_ += size;
  }

  void skip(uint64_t size) {
    uint8_t buffer[4096];
    while (size > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, sizeof buffer));
      read(buffer, n);
      size -= n;
    }
  }

 private:
  void keep(const void* bytes, std::size_t size) {
    if (seekable_) return;
    if (size > limit_ - kept_.size()) throw std::bad_alloc();
    const auto* p = static_cast<const uint8_t*>(bytes);
    kept_.insert(kept_.end(), p, p + size);
  }

  ByteSource& in_;
  bool seekable_;
  std::vector<uint8_t>& kept_;
  uint64_t limit_;
  uint64_t position_ = 0;
  uint32_t crc_ = 0;
};

struct Format {
  uint16_t channels = 0;
  uint16_t bits = 0;
  uint32_t rate = 0;
};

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
    if (std::memcmp(guid, PCM_GUID, 16) != 0) {
      const bool is_float = guid[0] == FORMAT_FLOAT && guid[1] == 0 &&
                            std::memcmp(guid + 2, FLOAT_GUID_TAIL, 14) == 0;
      refuse(is_float ? Reason::float_samples : Reason::compressed_samples);
    }
    if (get_le16(b + 18) != f.bits) refuse(Reason::valid_bits_differ);
  } else if (tag == FORMAT_FLOAT) {
    refuse(Reason::float_samples);
  } else if (tag != FORMAT_PCM) {
    refuse(Reason::compressed_samples);
  }
  if (f.bits != 8 && f.bits != 16 && f.bits != 24) refuse(Reason::sample_size);
  if (f.channels == 0) refuse(Reason::no_channels);
  return f;
}

}  // namespace

bool is_wav(std::span<const uint8_t, CONTAINER_ID_SIZE> first) {
  return is_id(first.data(), "RIFF") && is_id(first.data() + 8, "WAVE");
}

AudioLayout read_wav_layout(ByteSource& in, std::span<const uint8_t, CONTAINER_ID_SIZE> first_bytes,
                            uint64_t head_limit, bool examine_after_audio) {
  AudioLayout layout;
  layout.file_size = in.size();
  const bool seekable = layout.file_size.has_value();
  HeadReader head(in, seekable, layout.head, head_limit);
  const uint64_t file_size = layout.file_size.value_or(UINT64_MAX);

  head.take(first_bytes.data(), first_bytes.size());
  const uint8_t* riff = first_bytes.data();
  const uint32_t riff_size = get_le32(riff + 4);
  const bool riff_open = riff_size == 0 || riff_size == SIZE_UNKNOWN;
  // Chunks must end within the RIFF and the file; a RIFF size left open bounds nothing.
  const uint64_t chunk_end = std::min(file_size, riff_open ? UINT64_MAX : 8 + uint64_t{riff_size});

  // The chunks before the audio.
  uint8_t first[WAVE_HEADER_SIZE] = {};  // the file's first 44 bytes, as far as it has them
  std::memcpy(first, riff, CONTAINER_ID_SIZE);
  std::optional<Format> format;
  uint32_t stated = 0;
  for (;;) {
    uint8_t chunk[8];
    if (seekable && head.position() + 8 > file_size) {
      if (head.position() == file_size) refuse(Reason::no_data_chunk);
      throw ConversionError(Failure::read);
    }
    const uint64_t at = head.position();
    head.read(chunk, sizeof chunk);
    if (at + 8 <= sizeof first) std::memcpy(first + at, chunk, 8);
    const uint32_t size = get_le32(chunk + 4);
    if (is_id(chunk, "data")) {
      if (!format) refuse(Reason::data_before_format);
      stated = size;
      break;
    }
    const uint64_t end = head.position() + size;
    if (end > chunk_end) {
      refuse(end > file_size ? Reason::chunk_past_file : Reason::chunk_past_riff);
    }
    if (is_id(chunk, "fmt ") && !format) {
      uint8_t body[FMT_READ] = {};
      const std::size_t n = std::min<std::size_t>(size, FMT_READ);
      head.read(body, n);
      if (at + 8 + n <= sizeof first) std::memcpy(first + at + 8, body, n);
      format = parse_fmt(body, size);
      head.skip(size - n);
    } else {
      head.skip(size);
    }
    // A chunk of odd size is followed by a pad byte, unless the file ends first.
    if ((size & 1) != 0 && head.position() < file_size) head.skip(1);
  }

  layout.channels = format->channels;
  layout.bits_per_sample = format->bits;
  layout.sample_rate = format->rate;
  layout.audio_offset = head.position();
  layout.head_crc = head.crc();
  const uint64_t block = uint64_t{format->channels} * (format->bits / 8u);  // whole bytes
  const bool length_open = stated == SIZE_UNKNOWN || (stated == 0 && riff_open);
  if (!seekable) {
    if (length_open) refuse(Reason::open_length_from_pipe);
    layout.audio_bytes = stated;
  } else {
    const uint64_t available = file_size - layout.audio_offset;
    layout.audio_bytes = length_open ? available : std::min<uint64_t>(stated, available);
    if (examine_after_audio && stated == 0 && !length_open && available > 0) {
      // The bytes after an empty data chunk must be chunks of the RIFF: anything else is
      // audio that a header states as none.
      const uint64_t riff_end = riff_open ? file_size : 8 + uint64_t{riff_size};
      uint64_t at = layout.audio_offset;
      bool chunks = riff_end > at;
      while (chunks && at + 8 <= std::min(riff_end, file_size)) {
        uint8_t chunk[8];
        if (!in.seek(at)) throw ConversionError(Failure::read);
        read_record(in, chunk, sizeof chunk);
        at += 8 + uint64_t{get_le32(chunk + 4)};
        chunks = at <= std::min(riff_end, file_size);
        if ((get_le32(chunk + 4) & 1) != 0 && at < file_size) ++at;
      }
      if (!chunks) refuse(Reason::audio_after_empty_data);
    }
    // What follows the audio is kept as it is, chunks or not: a file that ends in a
    // chunk cut short, or in bytes that are no chunk, comes back the same.
    if (!in.seek(layout.audio_offset)) throw ConversionError(Failure::read);
  }
  if (layout.audio_bytes > MAX_AUDIO_BYTES) refuse(Reason::audio_over_2_gib);
  layout.coded_bytes = layout.audio_bytes / block * block;
  if (layout.audio_offset == WAVE_HEADER_SIZE) {
    const auto canonical = encode_wave_header(
        make_wave_header(layout.channels, layout.sample_rate, layout.bits_per_sample,
                         static_cast<uint32_t>(layout.coded_bytes / block)));
    layout.canonical_header = std::equal(canonical.begin(), canonical.end(), first);
  }
  return layout;
}

}  // namespace vizezu
