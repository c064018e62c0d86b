// What a stream holds, from its headers and its checksum block: the audio's shape, the
// frames, and the original file's container, chunks and text tags, without decoding.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "format/bytes.h"
#include "format/convert.h"
#include "format/crc32.h"
#include "format/frame_codec.h"
#include "format/stream.h"
#include "format/trailer.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {

namespace {

// Chunk bodies read for their tags, at most.
constexpr uint64_t TAGGED_CHUNK_LIMIT = 64 << 10;

uint64_t get_le64(const uint8_t* p) {
  return get_le32(p) | uint64_t{get_le32(p + 4)} << 32;
}

uint32_t get_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Bytes of the stream read by their place, the original file's stored bytes among them.
class Region {
 public:
  Region(ByteSource& in, uint64_t base, uint64_t size) : in_(in), base_(base), size_(size) {}
  uint64_t size() const { return size_; }
  // Whether the n bytes at `at` lie inside; reads them.
  bool read(uint64_t at, void* bytes, std::size_t n) {
    if (at > size_ || n > size_ - at) return false;
    if (!in_.seek(base_ + at)) throw ConversionError(Failure::read);
    read_record(in_, bytes, n);
    return true;
  }

 private:
  ByteSource& in_;
  uint64_t base_, size_;
};

// Text up to its first NUL, without the blanks that pad it.
std::string text_of(const uint8_t* p, std::size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  s = s.substr(0, s.find('\0'));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

struct Walk {
  Walk(StreamInfo& i, Region& r) : info(i), region(r) {}
  StreamInfo& info;
  Region& region;
  // How the container lays out its chunks.
  unsigned id_size = 4, size_size = 4, alignment = 2;
  uint64_t origin = 0;  // where the region starts in the original file, which aligns chunks
  bool big_endian = false, size_counts_header = false;
  // Where the audio's chunk ends, once found: the number of its bytes that its header
  // states, when it states them.
  std::optional<uint64_t> audio_chunk_bytes;
  uint32_t ssnd_offset = 0;
  std::optional<uint64_t> ds64_data;

  void tags_of(const std::string& id, const std::vector<uint8_t>& body) {
    if (id == "LIST" && body.size() >= 4 && std::memcmp(body.data(), "INFO", 4) == 0) {
      for (std::size_t at = 4; at + 8 <= body.size();) {
        const std::size_t n = get_le32(&body[at + 4]);
        if (n > body.size() - at - 8) break;
        info.tags.emplace_back("INFO " + std::string(reinterpret_cast<const char*>(&body[at]), 4),
                               text_of(&body[at + 8], n));
        at += 8 + n + (n & 1);
      }
    } else if (id == "bext" && body.size() >= 346) {
      info.tags.emplace_back("bext description", text_of(&body[0], 256));
      info.tags.emplace_back("bext originator", text_of(&body[256], 32));
      info.tags.emplace_back("bext originator reference", text_of(&body[288], 32));
      info.tags.emplace_back("bext origination date", text_of(&body[320], 10));
      info.tags.emplace_back("bext origination time", text_of(&body[330], 8));
    } else if (big_endian && (id == "NAME" || id == "AUTH" || id == "ANNO" || id == "(c) ")) {
      info.tags.emplace_back("AIFF " + id, text_of(body.data(), body.size()));
    }
  }

  // Lists the chunks from `at` on; in the bytes before the audio, up to the audio's
  // chunk (whose header ends them).
  void chunks(uint64_t at, bool before_audio) {
    const unsigned header = id_size + size_size;
    std::array<uint8_t, 24> h{};
    while (region.read(at, h.data(), header)) {
      const std::string id(reinterpret_cast<const char*>(h.data()), 4);
      const uint8_t* size_field = h.data() + id_size;
      uint64_t size = size_size == 8 ? get_le64(size_field)
                      : big_endian   ? get_be32(size_field)
                                     : get_le32(size_field);
      if (size_counts_header) size = size < header ? 0 : size - header;
      at += header;
      const bool audio = id == "data" || id == "SSND";
      if (audio && before_audio) {
        if (id == "SSND") {
          uint8_t offsets[4];
          if (region.read(at, offsets, 4)) ssnd_offset = get_be32(offsets);
        }
        const bool open = size_size == 4 && size == 0xFFFFFFFF;
        if (open && ds64_data) size = *ds64_data;
        if (!open || ds64_data) audio_chunk_bytes = size;
        info.chunks.emplace_back(id, size);
        return;
      }
      info.chunks.emplace_back(id, size);
      if (id == "ds64" && size >= 16) {
        uint8_t sizes[16];
        if (region.read(at, sizes, 16)) ds64_data = get_le64(sizes + 8);
      }
      if (size <= TAGGED_CHUNK_LIMIT && (id == "LIST" || id == "bext" || big_endian)) {
        std::vector<uint8_t> body(static_cast<std::size_t>(size));
        if (region.read(at, body.data(), body.size())) tags_of(id, body);
      }
      if (size > region.size()) return;  // runs past the file: nothing after it
      at += size;
      at = (origin + at + alignment - 1) / alignment * alignment - origin;
    }
  }
};

}  // namespace

StreamInfo inspect(ByteSource& in) {
  StreamInfo info;
  std::vector<uint8_t> header_bytes;
  const StreamHeader stream = read_stream_header(in, header_bytes);
  const std::optional<uint64_t> size = in.size();
  if (!size) throw ConversionError(Failure::read);
  const unsigned version = stream_version(stream);
  info.version = version;
  info.channels = stream.channels;
  info.bits_per_sample = stream.bits_per_sample & 0xFF;
  info.floating = float_samples(stream.bits_per_sample);
  info.sample_rate = stream.sample_rate;
  info.samples_per_channel = stream.samples_per_channel;
  info.stream_bytes = *size;
  info.audio_bytes =
      stream.samples_per_channel * stream.channels * bytes_per_sample(stream.bits_per_sample);

  const std::optional<Trailer> trailer = find_trailer(in, *size);
  if (!trailer && frame_codec(version).requires_block()) {
    throw ConversionError(Failure::format, Reason::block_missing);
  }
  if (trailer && crc32(header_bytes.data(), header_bytes.size()) != trailer->head.header_crc) {
    throw ConversionError(Failure::format, Reason::stream_header_damaged);
  }
  info.has_block = trailer.has_value();

  // The frames, by their headers alone.
  const uint64_t end = trailer ? trailer->offset : *size;
  const uint64_t length = frame_length(stream.sample_rate);
  uint64_t at = header_bytes.size();
  for (uint64_t left = stream.samples_per_channel; left > 0 && length > 0;) {
    std::array<uint8_t, FRAME_HEADER_SIZE> frame{};
    if (!in.seek(at)) throw ConversionError(Failure::read);
    read_record(in, frame.data(), frame.size());
    const FrameHeader h = decode_frame_header(frame);
    at += FRAME_HEADER_SIZE + uint64_t{h.byte_count};
    if (h.byte_count > STREAM_MAX_COUNT) throw ConversionError(Failure::format);
    if (at > end) throw ConversionError(Failure::read);
    ++info.frames;
    left -= std::min(left, length);
  }
  if (at != end) {
    throw ConversionError(Failure::format, trailer ? Reason::frames_end_before_block
                                                   : Reason::bytes_after_last_frame);
  }

  if (!trailer || (trailer->head.flags & TRAILER_LAYOUT) == 0) {
    info.container = "WAV";
    info.chunks = {{"fmt ", 16}, {"data", info.audio_bytes}};
    return info;
  }
  // The original file: its bytes before the audio, then after it.
  const uint64_t head_at = trailer->offset + TRAILER_HEAD_SIZE;
  Region head(in, head_at, trailer->head.head_size);
  Region tail(in, head_at + trailer->head.head_size, trailer->foot.tail_size);
  uint8_t first[12] = {};
  if (!head.read(0, first, sizeof first))
    throw ConversionError(Failure::format, Reason::block_damaged);
  Walk walk(info, head);
  uint64_t start = 12;
  const auto is = [&](const char* id, std::size_t at) {
    return std::memcmp(first + at, id, 4) == 0;
  };
  if (is("RIFF", 0)) {
    info.container = "WAV";
  } else if (is("RF64", 0) || is("BW64", 0)) {
    info.container = std::string(reinterpret_cast<const char*>(first), 4);
  } else if (is("riff", 0)) {
    info.container = "Wave64";
    walk.id_size = 16;
    walk.size_size = 8;
    walk.alignment = 8;
    walk.size_counts_header = true;
    start = 40;
  } else if (is("FORM", 0)) {
    info.container = is("AIFC", 8) ? "AIFF-C" : "AIFF";
    walk.big_endian = true;
  } else {
    info.container = "unknown";
    return info;
  }
  walk.chunks(start, true);
  // After the audio: the rest of its chunk and its padding, then chunks, when its size
  // is stated.
  if (walk.audio_chunk_bytes) {
    uint64_t chunk_bytes = *walk.audio_chunk_bytes;
    if (walk.big_endian)
      chunk_bytes = chunk_bytes < 8 + walk.ssnd_offset ? 0 : chunk_bytes - 8 - walk.ssnd_offset;
    if (chunk_bytes >= info.audio_bytes) {
      const uint64_t audio_end = trailer->head.head_size + chunk_bytes;
      const uint64_t padded = (audio_end + walk.alignment - 1) / walk.alignment * walk.alignment;
      Walk after(info, tail);
      after.id_size = walk.id_size;
      after.size_size = walk.size_size;
      after.alignment = walk.alignment;
      after.origin = trailer->head.head_size + info.audio_bytes;
      after.big_endian = walk.big_endian;
      after.size_counts_header = walk.size_counts_header;
      after.chunks(padded - trailer->head.head_size - info.audio_bytes, false);
    }
  }
  return info;
}

}  // namespace vizezu
