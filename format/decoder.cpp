#include "vizezu/vizezu.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "codec/channel_coder.h"
#include "codec/rice.h"
#include "format/budget.h"
#include "format/convert.h"
#include "format/crc32.h"
#include "format/frame2.h"
#include "format/frame_decode.h"
#include "format/stream.h"
#include "format/trailer.h"
#include "format/transform.h"
#include "format/wave.h"
#include "format/workers.h"

namespace vizezu {

namespace {

// A payload is read in pieces that double, each only once the previous one came back
// full, so a stated size larger than the rest of the file costs no memory.
constexpr uint32_t FIRST_PAYLOAD_READ = 1 << 20;

// Bytes of rows a frame may need whatever its payload holds; beyond it, every code must
// have its bytes in the file (an encoder's frame always has: one bit per code at least).
constexpr uint64_t MAX_ROWS_WITHOUT_DATA = uint64_t{8} << 20;

struct DecodeSlot : ChargedSlot {
  FrameHeader header;
  uint32_t samples = 0;  // per channel in this frame
  BitStream bits;
  ChannelBuffers rows;
  ChannelScratch scratch;
  std::vector<uint8_t> raw;  // the frame's PCM bytes to write
  uint32_t pcm_crc = 0;      // of raw
  uint64_t index = 0;        // the frame's place in the stream
  uint64_t offset = 0;       // where its header starts in the stream
  Frame2Work work2;          // the second version's rows and filter memory

  // The payload's buffer holding `held` bytes; while it grows, the old block and the new
  // one may both be held.
  uint64_t input_bytes(uint64_t held) const {
    return std::max<uint64_t>(bits.capacity, held + BITS_READ_PADDING) * 3 / 2;
  }

  // What the rows, the filter scratch and the PCM take for a frame of `samples` per
  // channel.
  uint64_t work_bytes(uint64_t samples_per_channel, uint32_t channels, uint32_t bps,
                      unsigned version) const {
    const uint64_t values = samples_per_channel * channels;
    if (version == 2) {
      // Charged for the longest filter a frame may state.
      return std::max<uint64_t>(
                 frame2_work_bytes(channels, samples_per_channel, CASCADE_MAX_LONG, false),
                 4 * work2.rows.storage.capacity() + work2.scratch.size) +
             std::max<uint64_t>(raw.capacity(), values * bps);
    }
    return 4 * std::max<uint64_t>(rows.storage.capacity(), values) +
           std::max<uint64_t>(4 * scratch.size, channel_scratch_bytes(samples_per_channel, false)) +
           std::max<uint64_t>(raw.capacity(), values * bps);
  }

  uint64_t drop_work() {
    rows = {};
    scratch = {};
    raw = {};
    work2 = {};
    return input_bytes(0);
  }

  void drop_all() {
    drop_work();
    bits = {};
  }
};

// Reads a payload of byte_count bytes into bits and returns how many were there. Calls
// make_room(held) before the buffer grows to hold `held` bytes.
template <class MakeRoom>
uint32_t read_payload(ByteSource& in, uint32_t byte_count, BitStream& bits, MakeRoom make_room) {
  uint32_t held = std::min(byte_count, FIRST_PAYLOAD_READ);
  make_room(held);
  bits_init_read_partial(bits, byte_count, held);
  uint32_t got = static_cast<uint32_t>(in.read(bits.data.get(), held));
  while (got == held && held < byte_count) {
    held = static_cast<uint32_t>(std::min<uint64_t>(byte_count, uint64_t{held} * 2));
    make_room(held);
    bits_hold_more(bits, held);
    got += static_cast<uint32_t>(in.read(bits.data.get() + got, held - got));
  }
  bits_set_held(bits, got);
  return got;
}

// A block read front to back, behind the last frame of a source that cannot seek: the
// bytes up to the end of the input are the block, its foot the last 24 of them.
std::optional<Trailer> read_trailer_in_order(ByteSource& in, uint64_t offset) {
  uint8_t head[TRAILER_HEAD_SIZE];
  const std::size_t got = in.read(head, sizeof head);
  if (in.failed()) throw ConversionError(Failure::read);
  if (got == 0) return std::nullopt;
  Trailer t;
  t.offset = offset;
  if (got < sizeof head || !decode_trailer_head(head, t.head)) {
    throw ConversionError(Failure::format, "bytes after the last frame");
  }
  const char* damaged = "the checksum block is damaged";
  // Everything after the head but the last 24 bytes goes through the CRC.
  uint32_t crc = crc32(head, sizeof head);
  std::vector<uint8_t> buffer(64 << 10);
  std::size_t held = 0;  // bytes in buffer, not yet in the CRC
  uint64_t body = 0;     // bytes between the head and the foot
  for (;;) {
    const std::size_t n = in.read(buffer.data() + held, buffer.size() - held);
    if (in.failed()) throw ConversionError(Failure::read);
    if (n == 0) break;
    held += n;
    if (held > TRAILER_FOOT_SIZE) {
      const std::size_t done = held - TRAILER_FOOT_SIZE;
      crc = crc32_extend(crc, buffer.data(), done);
      body += done;
      std::memmove(buffer.data(), buffer.data() + done, TRAILER_FOOT_SIZE);
      held = TRAILER_FOOT_SIZE;
    }
  }
  if (held < TRAILER_FOOT_SIZE || !decode_trailer_foot(buffer.data(), t.foot) ||
      t.head.head_size > body || t.foot.tail_size != body - t.head.head_size ||
      t.foot.block_size != TRAILER_HEAD_SIZE + body + TRAILER_FOOT_SIZE ||
      crc32_extend(crc, buffer.data(), 16) != t.foot.crc) {
    throw ConversionError(Failure::format, damaged);
  }
  return t;
}

}  // namespace

Progress decode_file(std::FILE* in, std::FILE* out, const ConvertOptions& options) {
  FileSource source(in);
  FileSink sink(out);
  return decode(source, sink, options);
}

Progress decode(ByteSource& in, ByteSink& out, const ConvertOptions& options) {
  Progress progress;

  std::array<uint8_t, STREAM_HEADER_SIZE> header_bytes{};
  read_record(in, header_bytes.data(), header_bytes.size());
  const StreamHeader stream = decode_stream_header(header_bytes);
  if (!stream_header_acceptable(stream)) throw ConversionError(Failure::format);
  const uint32_t bps = bytes_per_sample(stream.bits_per_sample);
  const uint32_t channels = stream.channels;
  const unsigned version = stream_version(stream);

  // The checksum block, found from the end when the source can seek, and checked whole
  // before anything is written.
  const std::optional<uint64_t> stream_size = in.size();
  std::optional<Trailer> trailer;
  if (stream_size) {
    trailer = find_trailer(in, *stream_size);
    at_record(NO_FRAME, 0, [&] {
      if (trailer && crc32(header_bytes.data(), header_bytes.size()) != trailer->head.header_crc) {
        throw ConversionError(Failure::format, "the stream header is damaged");
      }
      if (!in.seek(STREAM_HEADER_SIZE)) throw ConversionError(Failure::read);
    });
  }

  const WaveHeader wave = make_wave_header(stream.channels, stream.sample_rate,
                                           stream.bits_per_sample, stream.samples_per_channel);
  progress.data_size = wave.data_size;
  if (options.on_start) options.on_start(progress);

  const uint64_t length = frame_length(stream.sample_rate);
  const bool restore_layout = trailer && (trailer->head.flags & TRAILER_LAYOUT) != 0;
  if (restore_layout) {
    // The original file's bytes before its audio, then back to the frames.
    at_record(NO_FRAME, trailer->offset, [&] {
      // Its CRC was checked with the block's: copied as it is.
      if (!in.seek(trailer->offset + TRAILER_HEAD_SIZE)) throw ConversionError(Failure::read);
      copy_bytes(in, trailer->head.head_size, &out, nullptr);
      if (!in.seek(STREAM_HEADER_SIZE)) throw ConversionError(Failure::read);
    });
  } else {
    const auto wave_bytes = encode_wave_header(wave);
    write_record(out, wave_bytes.data(), wave_bytes.size());
  }
  uint32_t samples_left = stream.samples_per_channel;

  MemoryBudget budget(options.memory_limit);
  uint64_t frames_read = 0;
  uint64_t in_offset = STREAM_HEADER_SIZE;  // where the next frame header starts
  uint64_t out_offset = restore_layout ? trailer->head.head_size : WAVE_HEADER_SIZE;
  uint32_t pcm_crc = 0;
  std::optional<Crc32Combiner> combiner;  // for the length of a full frame
  auto read_frame = [&](DecodeSlot& s, auto& charge) {
    s.samples = static_cast<uint32_t>(std::min<uint64_t>(length, samples_left));
    std::array<uint8_t, FRAME_HEADER_SIZE> frame_bytes{};
    read_record(in, frame_bytes.data(), frame_bytes.size());
    s.header = decode_frame_header(frame_bytes);
    if (s.header.byte_count > STREAM_MAX_COUNT) throw ConversionError(Failure::format);
    if (s.header.byte_count == 0) throw ConversionError(Failure::read);
    // Every code takes at least one bit, so a payload too short for the frame's codes
    // was never written by an encoder: refused before anything is sized by the frame.
    // (The second version's constant frames have no codes.)
    if (version == 1 && uint64_t{s.samples} * channels > uint64_t{s.header.byte_count} * 8) {
      throw ConversionError(Failure::format);
    }
    // The frame's rows and PCM are charged first, so that a frame that cannot fit is
    // refused before even its payload is read.
    const uint64_t work_bytes = s.work_bytes(s.samples, channels, bps, version);
    auto make_room = [&](uint32_t held) { charge(s, work_bytes + s.input_bytes(held)); };
    if (read_payload(in, s.header.byte_count, s.bits, make_room) == 0) {
      throw ConversionError(Failure::read);
    }
    // The rows are sized by what the file holds: a frame may end in bytes missing from
    // the input (they count as zeros), but a few bytes that claim a frame of more than
    // 8 MiB of rows are refused before its rows are allocated. (Only a file's last frame
    // can be short of bytes, so this allows one such frame per file.)
    // A constant frame of the second version makes its PCM without rows, and a
    // verbatim one must hold all of it.
    const uint64_t values = uint64_t{s.samples} * channels;
    const bool has_rows = version == 1 || s.bits.data[0] == FRAME_CASCADE;
    if (has_rows && values * sizeof(int32_t) >
                        std::max<uint64_t>(MAX_ROWS_WITHOUT_DATA, uint64_t{s.bits.held} * 32)) {
      throw ConversionError(Failure::format);
    }
    samples_left -= s.samples;
    in_offset += FRAME_HEADER_SIZE + s.header.byte_count;
    return true;
  };

  auto read = [&](DecodeSlot& s, auto& charge) {
    if (samples_left == 0) return false;
    s.index = frames_read++;
    s.offset = in_offset;
    return at_record(s.index, s.offset, [&] { return read_frame(s, charge); });
  };
  auto decode_frame = [&](DecodeSlot& s) {
    const uint32_t crc = crc32_extend_zeros(crc32(s.bits.data.get(), s.bits.held),
                                            s.header.byte_count - s.bits.held);
#ifndef VIZEZU_FUZZING
    if (crc != s.header.crc) throw ConversionError(Failure::format);
#else
    (void)crc;
#endif
    charge_for_work(s, budget, s.input_bytes(0) + s.work_bytes(s.samples, channels, bps, version));
    if (version == 2) {
      decode_frame2_pcm(s.bits, s.header.byte_count, channels, s.samples, bps, s.work2, s.raw);
    } else {
      decode_frame_pcm(s.bits, s.header.byte_count, channels, s.samples, bps, s.rows, s.scratch,
                       s.raw);
    }
    s.pcm_crc = crc32(s.raw.data(), s.raw.size());
  };

  auto work = [&](DecodeSlot& s) { at_record(s.index, s.offset, [&] { decode_frame(s); }); };
  auto finish = [&](DecodeSlot& s) {
    progress.bytes_in += FRAME_HEADER_SIZE + s.header.byte_count;
    const uint32_t written =
        at_record(s.index, out_offset, [&] { return write_samples(out, bps, s.raw); }) * bps;
    if (!combiner || combiner->length() != s.raw.size()) combiner.emplace(s.raw.size());
    pcm_crc = combiner->combine(pcm_crc, s.pcm_crc);
    out_offset += written;
    progress.bytes_out += written;
    ++progress.frames;
    if (options.on_frame) options.on_frame(progress);
  };

  run_frames<DecodeSlot>(options.threads, budget, read, work, finish);

  // A stream ends with its last frame, or with its checksum block: anything else behind
  // the frames is another stream appended, or a header that states too few samples.
  at_record(NO_FRAME, in_offset, [&] {
    if (!stream_size) {
      trailer = read_trailer_in_order(in, in_offset);
      if (trailer && crc32(header_bytes.data(), header_bytes.size()) != trailer->head.header_crc) {
        throw ConversionError(Failure::format, "the stream header is damaged");
      }
    } else if (!trailer) {
      uint8_t more;
      if (in.read(&more, 1) != 0)
        throw ConversionError(Failure::format, "bytes after the last frame");
      if (in.failed()) throw ConversionError(Failure::read);
    } else if (in_offset != trailer->offset) {
      throw ConversionError(Failure::format,
                            "the frames do not end where the checksum block starts");
    }
    if (!trailer) return;
    if (pcm_crc != trailer->head.pcm_crc) {
      throw ConversionError(Failure::format, "the samples do not match their checksum");
    }
    if (restore_layout) {
      // The original file's bytes after its audio.
      if (!in.seek(trailer->offset + TRAILER_HEAD_SIZE + trailer->head.head_size)) {
        throw ConversionError(Failure::read);
      }
      at_record(NO_FRAME, out_offset,
                [&] { copy_bytes(in, trailer->foot.tail_size, &out, nullptr); });
    }
    progress.checked = true;
  });
  return progress;
}

}  // namespace vizezu
