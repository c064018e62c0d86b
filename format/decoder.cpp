#include "vizezu/vizezu.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "codec/bitstream.h"
#include "format/budget.h"
#include "format/container.h"
#include "format/convert.h"
#include "format/crc32.h"
#include "format/failure.h"
#include "format/frame_codec.h"
#include "format/pcm.h"
#include "format/stream.h"
#include "format/trailer.h"
#include "format/wav.h"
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
  std::unique_ptr<FrameWork> work;
  std::vector<uint8_t> raw;  // the frame's PCM bytes to write
  uint32_t pcm_crc = 0;      // of raw
  uint64_t index = 0;        // the frame's place in the stream
  uint64_t offset = 0;       // where its header starts in the stream

  // The payload's buffer holding `held` bytes; while it grows, the old block and the new
  // one may both be held.
  uint64_t input_bytes(uint64_t held) const {
    return std::max<uint64_t>(bits.capacity, held + BITS_READ_PADDING) * 3 / 2;
  }

  // What the work and the PCM take for a frame of `samples` per channel.
  uint64_t work_bytes(const FrameCodec& codec, uint64_t samples_per_channel, uint32_t channels,
                      uint32_t bps) const {
    return codec.work_bytes(work.get(), channels, samples_per_channel, false) +
           std::max<uint64_t>(raw.capacity(), samples_per_channel * channels * bps);
  }

  uint64_t drop_work() {
    work.reset();
    raw = {};
    return input_bytes(0);
  }

  void drop_all() {
    drop_work();
    bits = {};
  }
};

// Reads a payload of byte_count bytes into bits; a payload that ends early is a stream
// cut short (Failure::read), whatever the missing bytes would have been. Calls
// make_room(held) before the buffer grows to hold `held` bytes.
template <class MakeRoom>
void read_payload(ByteSource& in, uint32_t byte_count, BitStream& bits, MakeRoom make_room) {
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
  if (got != byte_count) throw ConversionError(Failure::read);
}

// The original file as a checksum block describes it: the stored bytes before the audio,
// read from `bytes` at `base`, then the audio and the bytes after it, which are never
// read.
class StoredFile final : public ByteSource {
 public:
  StoredFile(ByteSource& bytes, uint64_t base, uint64_t head_size, uint64_t file_size)
      : bytes_(bytes), base_(base), head_size_(head_size), file_size_(file_size) {
    at_ = bytes_.seek(base_) ? 0 : head_size_;
  }
  std::size_t read(void* bytes, std::size_t size) override {
    if (at_ >= head_size_) return 0;
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(size, head_size_ - at_));
    const std::size_t got = bytes_.read(bytes, n);
    at_ += got;
    return got;
  }
  bool failed() const override { return bytes_.failed(); }
  bool seek(uint64_t offset) override {
    if (offset > file_size_) return false;
    if (offset < head_size_ && !bytes_.seek(base_ + offset)) return false;
    at_ = offset;
    return true;
  }
  std::optional<uint64_t> size() override { return file_size_; }

 private:
  ByteSource& bytes_;
  uint64_t base_, head_size_, file_size_;
  uint64_t at_;
};

// A block's stored bytes before the audio must be read, by the reader of the container
// they name, as the header of a file of the stream's samples: the same sample size,
// channels and rate, the audio right behind them, and as many whole sample frames as
// the frames hold. Otherwise the decoded file's header would contradict its audio.
SampleOrder check_stored_header(ByteSource& bytes, uint64_t base, uint64_t head_size,
                                uint64_t tail_size, const StreamHeader& stream,
                                uint64_t pcm_bytes) {
  StoredFile file(bytes, base, head_size, head_size + pcm_bytes + tail_size);
  AudioLayout layout;
  try {
    layout = read_audio_layout(file, 0, false);
  } catch (const ConversionError&) {
    throw ConversionError(Failure::format, Reason::stored_header_mismatch);
  }
  if (layout.audio_offset != head_size || layout.channels != stream.channels ||
      layout.bits_per_sample != stream.bits_per_sample ||
      layout.sample_rate != stream.sample_rate || layout.coded_bytes != pcm_bytes) {
    throw ConversionError(Failure::format, Reason::stored_header_mismatch);
  }
  return layout.order;
}

// Moves `size` bytes of samples of bps bytes in a rewritable sink from `from` to `to`
// (not before `from`), back to front, so that no byte is overwritten before it has moved,
// turning them from the WAV file's order into `order` on the way.
void move_up(ByteSink& out, uint64_t from, uint64_t to, uint64_t size, uint32_t bps,
             SampleOrder order) {
  std::vector<uint8_t> buffer(
      static_cast<std::size_t>(std::min<uint64_t>(size, (1 << 20) / bps * bps)));
  while (size > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, buffer.size()));
    size -= n;
    if (out.read_at(from + size, buffer.data(), n) != n) throw ConversionError(Failure::write);
    reorder_samples(std::span(buffer).first(n), bps, order);
    if (out.write_at(to + size, buffer.data(), n) != n) throw ConversionError(Failure::write);
  }
}

// A block read front to back, behind the last frame of a source that cannot seek: the
// bytes up to the end of the input are the block, its foot the last 24 of them. The
// stored bytes before the audio are kept in `head_bytes` (within head_limit bytes: they
// can go in front of the audio only at the end); those after it are written to the
// rewritable sink at `tail_at`, where they belong once the audio has moved behind the
// bytes before it.
std::optional<Trailer> read_trailer_in_order(ByteSource& in, uint64_t offset, ByteSink& out,
                                             uint64_t pcm_bytes, uint64_t head_limit,
                                             std::vector<uint8_t>& head_bytes) {
  uint8_t head[TRAILER_HEAD_SIZE];
  const std::size_t got = in.read(head, sizeof head);
  if (in.failed()) throw ConversionError(Failure::read);
  if (got == 0) return std::nullopt;
  Trailer t;
  t.offset = offset;
  if (got < sizeof head || !decode_trailer_head(head, t.head)) {
    throw ConversionError(Failure::format, Reason::bytes_after_last_frame);
  }
  uint32_t crc = crc32(head, sizeof head);
  const bool layout = (t.head.flags & TRAILER_LAYOUT) != 0;
  const uint64_t head_size = t.head.head_size;
  if (layout) {
    if (!out.rewritable()) {
      throw ConversionError(Failure::format, Reason::layout_needs_seek_or_rewrite);
    }
    // The samples are written behind the canonical 44-byte header, and move up behind
    // the bytes before them at the end; no header a reader takes is shorter, and the
    // bytes after the audio would land on samples still to be moved.
    if (head_size < WAVE_HEADER_SIZE)
      throw ConversionError(Failure::format, Reason::stored_header_mismatch);
    // Held as they arrive, so a size that the input does not back costs nothing.
    head_bytes.clear();
    while (head_bytes.size() < head_size) {
      const std::size_t held = head_bytes.size();
      const auto step = static_cast<std::size_t>(
          std::min<uint64_t>(head_size - held, std::max<std::size_t>(held, 64 << 10)));
      if (held + step > head_limit) throw std::bad_alloc();
      head_bytes.resize(held + step);
      const std::size_t n = in.read(head_bytes.data() + held, step);
      if (n != step) throw ConversionError(Failure::read);
    }
    crc = crc32_extend(crc, head_bytes.data(), head_bytes.size());
    t.head_bytes_crc = crc32(head_bytes.data(), head_bytes.size());
  }
  // Everything after that but the last 24 bytes goes through the CRC: the bytes after
  // the audio, which go to the output at once.
  const uint64_t tail_at = head_size + pcm_bytes;
  std::vector<uint8_t> buffer(64 << 10);
  std::size_t held = 0;  // bytes in buffer, not yet in the CRC
  uint64_t body = 0;     // bytes between the stored head bytes and the foot
  for (;;) {
    const std::size_t n = in.read(buffer.data() + held, buffer.size() - held);
    if (in.failed()) throw ConversionError(Failure::read);
    if (n == 0) break;
    held += n;
    if (held > TRAILER_FOOT_SIZE) {
      const std::size_t done = held - TRAILER_FOOT_SIZE;
      crc = crc32_extend(crc, buffer.data(), done);
      if (!layout) throw ConversionError(Failure::format, Reason::block_damaged);
      t.tail_bytes_crc = crc32_extend(t.tail_bytes_crc, buffer.data(), done);
      if (out.write_at(tail_at + body, buffer.data(), done) != done) {
        throw ConversionError(Failure::write);
      }
      body += done;
      std::memmove(buffer.data(), buffer.data() + done, TRAILER_FOOT_SIZE);
      held = TRAILER_FOOT_SIZE;
    }
  }
  if (held < TRAILER_FOOT_SIZE || !decode_trailer_foot(buffer.data(), t.foot) ||
      t.foot.tail_size != body ||
      t.foot.block_size != TRAILER_HEAD_SIZE + head_size + body + TRAILER_FOOT_SIZE ||
      crc32_extend(crc, buffer.data(), 16) != t.foot.crc) {
    throw ConversionError(Failure::format, Reason::block_damaged);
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

  std::vector<uint8_t> header_bytes;
  const StreamHeader stream = read_stream_header(in, header_bytes);
  const uint64_t frames_start = header_bytes.size();
  const uint32_t bps = bytes_per_sample(stream.bits_per_sample);
  const uint32_t channels = stream.channels;
  const FrameCodec& codec = frame_codec(stream_version(stream));

  // The checksum block, found from the end when the source can seek, and checked whole
  // before anything is written. The second version was never written without it.
  const uint64_t pcm_bytes = uint64_t{stream.samples_per_channel} * channels * bps;
  const std::optional<uint64_t> stream_size = in.size();
  std::optional<Trailer> trailer;
  // How the original file lays out its samples, which the frames hold in WAV order.
  SampleOrder order = SampleOrder::wav;
  if (stream_size) {
    trailer = find_trailer(in, *stream_size);
    if (!trailer && codec.requires_block()) {
      at_record(NO_FRAME, *stream_size,
                [] { throw ConversionError(Failure::format, Reason::block_missing); });
    }
    at_record(NO_FRAME, 0, [&] {
      if (trailer && crc32(header_bytes.data(), header_bytes.size()) != trailer->head.header_crc) {
        throw ConversionError(Failure::format, Reason::stream_header_damaged);
      }
    });
    if (trailer && (trailer->head.flags & TRAILER_LAYOUT) != 0) {
      at_record(NO_FRAME, trailer->offset, [&] {
        order =
            check_stored_header(in, trailer->offset + TRAILER_HEAD_SIZE, trailer->head.head_size,
                                trailer->foot.tail_size, stream, pcm_bytes);
      });
    }
    at_record(NO_FRAME, 0, [&] {
      if (!in.seek(frames_start)) throw ConversionError(Failure::read);
    });
  }

  // The canonical header states its sizes in 32 bits: a stream of more audio than it can
  // state must have come from another layout, which its block keeps.
  const auto check_canonical_fits = [&] {
    if ((!trailer || (trailer->head.flags & TRAILER_LAYOUT) == 0) &&
        pcm_bytes > UINT32_MAX - (WAVE_HEADER_SIZE - 8)) {
      throw ConversionError(Failure::format, Reason::block_damaged);
    }
  };
  if (stream_size) at_record(NO_FRAME, *stream_size, check_canonical_fits);
  const WaveHeader wave =
      make_wave_header(stream.channels, stream.sample_rate, stream.bits_per_sample,
                       static_cast<uint32_t>(stream.samples_per_channel));
  progress.audio_size = pcm_bytes;
  if (options.on_start) options.on_start(progress);

  const uint64_t length = frame_length(stream.sample_rate);
  const bool restore_layout = trailer && (trailer->head.flags & TRAILER_LAYOUT) != 0;
  if (restore_layout) {
    // The original file's bytes before its audio, then back to the frames.
    at_record(NO_FRAME, trailer->offset, [&] {
      // Checked with the block: they must read the same again.
      if (!in.seek(trailer->offset + TRAILER_HEAD_SIZE)) throw ConversionError(Failure::read);
      uint32_t again = 0;
      copy_bytes(in, trailer->head.head_size, &out, nullptr, &again);
      if (again != trailer->head_bytes_crc) throw ConversionError(Failure::changed);
      if (!in.seek(frames_start)) throw ConversionError(Failure::read);
    });
  } else {
    const auto wave_bytes = encode_wave_header(wave);
    write_record(out, wave_bytes.data(), wave_bytes.size());
  }
  uint64_t samples_left = stream.samples_per_channel;

  MemoryBudget budget(options.memory_limit);
  uint64_t frames_read = 0;
  uint64_t in_offset = frames_start;  // where the next frame header starts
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
    codec.check_payload_size(s.header.byte_count, channels, s.samples);
    // The frame's work and PCM are charged first, so that a frame that cannot fit is
    // refused before even its payload is read.
    const uint64_t work_bytes = s.work_bytes(codec, s.samples, channels, bps);
    auto make_room = [&](uint32_t held) { charge(s, work_bytes + s.input_bytes(held)); };
    read_payload(in, s.header.byte_count, s.bits, make_room);
    // A few bytes that claim a frame of more than 8 MiB of rows are refused before its
    // rows are allocated.
    const uint64_t values = uint64_t{s.samples} * channels;
    if (codec.restores_rows(s.bits) &&
        values * sizeof(int32_t) >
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
    const uint32_t crc = crc32(s.bits.data.get(), s.header.byte_count);
#ifndef VIZEZU_FUZZING
    if (crc != s.header.crc) throw ConversionError(Failure::format);
#else
    (void)crc;
#endif
    charge_for_work(s, budget, s.input_bytes(0) + s.work_bytes(codec, s.samples, channels, bps));
    if (!s.work) s.work = codec.new_work();
    codec.decode(s.bits, s.header.byte_count, channels, s.samples, stream.bits_per_sample, *s.work,
                 s.raw);
    s.pcm_crc = crc32(s.raw.data(), s.raw.size());
  };

  auto work = [&](DecodeSlot& s) { at_record(s.index, s.offset, [&] { decode_frame(s); }); };
  auto finish = [&](DecodeSlot& s) {
    progress.stream_bytes += FRAME_HEADER_SIZE + s.header.byte_count;
    const uint64_t written = at_record(s.index, out_offset,
                                       [&] {
                                         reorder_samples(s.raw, bps, order);
                                         return write_samples(out, bps, s.raw);
                                       }) *
                             uint64_t{bps};
    if (!combiner || combiner->length() != s.raw.size()) combiner.emplace(s.raw.size());
    pcm_crc = combiner->combine(pcm_crc, s.pcm_crc);
    out_offset += written;
    progress.audio_bytes += written;
    ++progress.frames;
    if (options.on_frame) options.on_frame(progress);
  };

  run_frames<DecodeSlot>(options.threads, options.pool.get(), budget, read, work, finish);

  // A stream ends with its last frame, or with its checksum block: anything else behind
  // the frames is another stream appended, or a header that states too few samples.
  std::vector<uint8_t> head_bytes;  // from a source that cannot seek
  at_record(NO_FRAME, in_offset, [&] {
    if (!stream_size) {
      trailer = read_trailer_in_order(in, in_offset, out, pcm_bytes, options.memory_limit / 2,
                                      head_bytes);
      if (!trailer && codec.requires_block())
        throw ConversionError(Failure::format, Reason::block_missing);
      check_canonical_fits();
      if (trailer && crc32(header_bytes.data(), header_bytes.size()) != trailer->head.header_crc) {
        throw ConversionError(Failure::format, Reason::stream_header_damaged);
      }
    } else if (!trailer) {
      uint8_t more;
      if (in.read(&more, 1) != 0)
        throw ConversionError(Failure::format, Reason::bytes_after_last_frame);
      if (in.failed()) throw ConversionError(Failure::read);
    } else if (in_offset != trailer->offset) {
      throw ConversionError(Failure::format, Reason::frames_end_before_block);
    }
    if (!trailer) return;
    if (pcm_crc != trailer->head.pcm_crc) {
      throw ConversionError(Failure::format, Reason::samples_checksum);
    }
    if (restore_layout) {
      // The original file's bytes after its audio, which must read as they did when the
      // block was checked.
      if (!in.seek(trailer->offset + TRAILER_HEAD_SIZE + trailer->head.head_size)) {
        throw ConversionError(Failure::read);
      }
      uint32_t again = 0;
      at_record(NO_FRAME, out_offset,
                [&] { copy_bytes(in, trailer->foot.tail_size, &out, nullptr, &again); });
      if (again != trailer->tail_bytes_crc) throw ConversionError(Failure::changed);
      if (in.size() != stream_size) throw ConversionError(Failure::changed);
    } else if (!stream_size && (trailer->head.flags & TRAILER_LAYOUT) != 0) {
      // From a source that cannot seek, the bytes after the audio are in place; the
      // audio moves up behind the bytes before it, which then take the front.
      MemorySource stored(head_bytes);
      order = check_stored_header(stored, 0, head_bytes.size(), trailer->foot.tail_size, stream,
                                  pcm_bytes);
      at_record(NO_FRAME, 0, [&] {
        move_up(out, WAVE_HEADER_SIZE, head_bytes.size(), pcm_bytes, bps, order);
        if (out.write_at(0, head_bytes.data(), head_bytes.size()) != head_bytes.size()) {
          throw ConversionError(Failure::write);
        }
      });
    }
    progress.checked = true;
  });
  return progress;
}

}  // namespace vizezu
