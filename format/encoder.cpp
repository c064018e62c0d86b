#include "vizezu/vizezu.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>

#include "codec/bitstream.h"
#include "format/budget.h"
#include "format/container.h"
#include "format/convert.h"
#include "format/crc32.h"
#include "format/failure.h"
#include "format/frame_codec.h"
#include "format/pcm.h"
#include "format/stream.h"
#include "format/testing.h"
#include "format/trailer.h"
#include "format/wav.h"
#include "format/workers.h"

namespace vizezu {

namespace {

std::atomic<PayloadHook> payload_hook{nullptr};
std::atomic<RereadHook> reread_hook{nullptr};

struct EncodeSlot : ChargedSlot {
  std::vector<uint8_t> raw;  // the frame's PCM bytes as read
  uint32_t frames = 0;       // complete sample frames among them
  std::unique_ptr<FrameWork> work;
  BitStream bits;
  FrameHeader header;
  uint32_t pcm_crc = 0;            // of the frame's coded PCM bytes
  uint64_t index = 0;              // the frame's place in the stream
  uint64_t offset = 0;             // where its samples start in the input
  uint64_t payload_allowance = 0;  // the most the payload may grow to before more is charged
  // Verification: the payload read back, the work and the PCM of decoding it.
  BitStream check_bits;
  std::unique_ptr<FrameWork> check_work;
  std::vector<uint8_t> check_pcm;

  // Bytes of PCM read into raw, which grows by doubling: while it moves, the old block
  // and the new one are both held.
  uint64_t input_bytes(uint64_t pcm_bytes) const {
    return std::max<uint64_t>(raw.capacity(), pcm_bytes) * 3 / 2;
  }

  // What this slot's buffers take in all for `values` samples of bps bytes each, with a
  // payload of up to the allowance: the PCM and a quarter more covers nearly every frame.
  // Verifying adds a copy of the payload, the work and the PCM.
  uint64_t footprint(const FrameCodec& codec, uint64_t values, uint32_t channels, uint32_t bps,
                     bool verify) const {
    const uint64_t work_bytes = codec.work_bytes(work.get(), channels, values / channels, true);
    const uint64_t payload = allowance(values * bps);
    const uint64_t check = verify ? payload + BITS_READ_PADDING + work_bytes + values * bps : 0;
    return input_bytes(values * bps) + work_bytes + payload + check;
  }

  uint64_t allowance(uint64_t pcm_bytes) const {
    return std::max<uint64_t>({payload_allowance, bits.capacity, BITS_INITIAL_SIZE,
                               pcm_bytes + pcm_bytes / 4 + (uint64_t{64} << 10)});
  }

  uint64_t drop_work() {
    work.reset();
    bits = {};
    check_bits = {};
    check_work.reset();
    check_pcm = {};
    payload_allowance = 0;
    return input_bytes(0);
  }

  void drop_all() {
    drop_work();
    raw = {};
  }
};

// Decodes the frame just coded and compares it with the PCM it was coded from.
void verify_frame(EncodeSlot& s, const FrameCodec& codec, uint32_t channels, uint32_t sample_bits) {
  const uint32_t bps = bytes_per_sample(sample_bits);
  const uint32_t n = s.header.byte_count;
  bits_init_read(s.check_bits, n);
  std::memcpy(s.check_bits.data.get(), s.bits.data.get(), n);
  const std::size_t pcm_bytes = std::size_t{s.frames} * channels * bps;
  if (!s.check_work) s.check_work = codec.new_work();
  try {
    codec.decode(s.check_bits, n, channels, s.frames, sample_bits, *s.check_work, s.check_pcm);
  } catch (const ConversionError&) {
    throw ConversionError(Failure::verify);
  }
  if (std::memcmp(s.check_pcm.data(), s.raw.data(), pcm_bytes) != 0) {
    throw ConversionError(Failure::verify);
  }
}

}  // namespace

void set_payload_hook_for_testing(PayloadHook hook) {
  payload_hook.store(hook);
}

void set_reread_hook_for_testing(RereadHook hook) {
  reread_hook.store(hook);
}

Progress encode_file(std::FILE* in, std::FILE* out, const ConvertOptions& options) {
  FileSource source(in);
  FileSink sink(out);
  return encode(source, sink, options);
}

Progress encode(ByteSource& in, ByteSink& out, const ConvertOptions& options) {
  Progress progress;

  // Bytes before the audio that must be held (a source that cannot seek) may take half
  // of what the conversion may hold.
  AudioLayout wave = read_audio_layout(in, options.memory_limit / 2);
  const uint32_t bps = bytes_per_sample(wave.bits_per_sample);
  const uint32_t channels = wave.channels;
  const bool verify = options.verify;
  // Samples of more than 16 bits, and more than 2 GiB of them, have no place in the first
  // version.
  const FrameCodec& codec = options.extra || bps > 2 || wave.coded_bytes > STREAM_MAX_COUNT
                                ? frame_version2(options.extra)
                                : frame_version1();
  const uint32_t sample_bits = wave.bits_per_sample;
  progress.audio_size = wave.audio_bytes;
  if (options.on_start) options.on_start(progress);

  const uint64_t length = frame_length(wave.sample_rate);
  uint64_t samples_left = wave.coded_bytes / bps;  // values, of all channels
  // A frame's PCM must fit a payload of 2^31 bytes, which only a rate far beyond audio
  // (over 500 MHz in stereo) could pass; one frame of all the audio always does.
  if (wave.coded_bytes > STREAM_MAX_COUNT && length * channels * bps >= STREAM_MAX_COUNT) {
    throw ConversionError(Failure::format, Reason::frames_over_2_gib);
  }
  StreamHeader stream;
  stream.magic[3] = static_cast<uint8_t>(codec.version());
  stream.channels = wave.channels;
  stream.bits_per_sample = wave.bits_per_sample;
  stream.sample_rate = wave.sample_rate;
  stream.samples_per_channel = samples_left / channels;
  const auto stream_bytes = encode_stream_header(stream);
  write_record(out, stream_bytes.data(), stream_bytes.size());
  progress.stream_bytes += stream_bytes.size();

  MemoryBudget budget(options.memory_limit);
  uint64_t frames_read = 0;
  uint64_t in_offset = wave.audio_offset;  // where the next frame's samples start
  uint64_t out_offset = stream_bytes.size();
  uint32_t pcm_crc = 0;
  std::optional<Crc32Combiner> combiner;  // for the length of a full frame
  auto read = [&](EncodeSlot& s, auto& charge) {
    if (samples_left == 0) return false;
    s.index = frames_read++;
    s.offset = in_offset;
    return at_record(s.index, in_offset, [&] {
      const auto wanted =
          static_cast<uint32_t>(std::min<uint64_t>(length * channels, samples_left));
      charge(s, s.footprint(codec, wanted, channels, bps, verify));
      // Only whole sample frames are counted, so every frame is full but the last: a
      // read that gets fewer samples than asked for is an input cut short (or one that
      // failed), never a shorter frame in the middle of the stream.
      const uint32_t got = read_samples(in, bps, wanted, s.raw);
      if (got != wanted || in.failed()) throw ConversionError(Failure::read);
      reorder_samples(s.raw, bps, wave.order);  // the frames code them in WAV order
      samples_left -= got;
      in_offset += uint64_t{got} * bps;
      s.frames = got / channels;
      return true;
    });
  };

  auto work = [&](EncodeSlot& s) {
    if (s.frames == 0) return;
    const uint64_t values = uint64_t{s.frames} * channels;
    s.payload_allowance = s.allowance(values * bps);
    if (!s.work) s.work = codec.new_work();
    for (;;) {
      charge_for_work(s, budget, s.footprint(codec, values, channels, bps, verify));
      s.bits.limit = s.payload_allowance;
      try {
        codec.encode(s.raw.data(), sample_bits, channels, s.frames, *s.work, s.bits);
        break;
      } catch (const BitsLimitReached&) {
        // A payload far larger than its PCM (full-scale square waves): coded again
        // with twice the room, charged first.
        s.payload_allowance *= 2;
      }
    }
    s.header.byte_count = bits_byte_count(s.bits);
    if (const PayloadHook hook = payload_hook.load()) {
      hook(s.index, s.bits.data.get(), s.header.byte_count);
    }
    s.header.crc = crc32(s.bits.data.get(), s.header.byte_count);
    s.pcm_crc = crc32(s.raw.data(), values * bps);
    if (verify)
      at_record(s.index, s.offset, [&] { verify_frame(s, codec, channels, sample_bits); });
  };

  auto finish = [&](EncodeSlot& s) {
    // A read that held no complete sample frame makes no frame: the decoder, which
    // counts frames from samples_per_channel, would never read it.
    if (s.frames == 0) return;
    at_record(s.index, out_offset, [&] {
      const auto header = encode_frame_header(s.header);
      write_record(out, header.data(), header.size());
      write_record(out, s.bits.data.get(), s.header.byte_count);
    });
    out_offset += FRAME_HEADER_SIZE + s.header.byte_count;
    const uint64_t pcm_bytes = uint64_t{s.frames} * channels * bps;
    if (!combiner || combiner->length() != pcm_bytes) combiner.emplace(pcm_bytes);
    pcm_crc = combiner->combine(pcm_crc, s.pcm_crc);
    progress.stream_bytes += FRAME_HEADER_SIZE + s.header.byte_count;
    progress.audio_bytes += pcm_bytes;
    ++progress.frames;
    if (options.on_frame) options.on_frame(progress);
  };

  run_frames<EncodeSlot>(options.threads, options.pool.get(), budget, read, work, finish);

  if (const RereadHook hook = reread_hook.load()) hook();

  // The checksum block, with the bytes around the audio unless the file was the
  // canonical one. Its bytes are not counted: the counts are those of the frames.
  // A file that another program changed while it was read would give a stream of a file
  // that never existed: its size must be the same as at the start, and the bytes before
  // the audio, read again, the same as at the first reading.
  at_record(NO_FRAME, out_offset, [&] {
    if (wave.file_size && in.size() != wave.file_size) throw ConversionError(Failure::changed);
    const uint64_t audio_end = wave.audio_offset + wave.coded_bytes;
    bool has_tail;
    uint8_t first_tail_byte = 0;
    if (wave.file_size) {
      has_tail = *wave.file_size > audio_end;
    } else {
      has_tail = in.read(&first_tail_byte, 1) == 1;
      if (in.failed()) throw ConversionError(Failure::read);
    }
    TrailerHead head;
    head.header_crc = crc32(stream_bytes.data(), stream_bytes.size());
    head.pcm_crc = pcm_crc;
    if (!wave.canonical_header || has_tail) {
      head.flags = TRAILER_LAYOUT;
      head.head_size = wave.audio_offset;
    }
    const auto head_bytes = encode_trailer_head(head);
    write_record(out, head_bytes.data(), head_bytes.size());
    uint32_t crc = crc32(head_bytes.data(), head_bytes.size());
    TrailerFoot foot;
    if (head.flags & TRAILER_LAYOUT) {
      if (wave.file_size) {
        // Read again: a file with hundreds of MB before its audio costs one buffer.
        if (!in.seek(0)) throw ConversionError(Failure::read);
        uint32_t again = 0;
        copy_bytes(in, wave.audio_offset, &out, &crc, &again);
        if (again != wave.head_crc) throw ConversionError(Failure::changed);
        if (!in.seek(audio_end)) throw ConversionError(Failure::read);
        foot.tail_size = *wave.file_size - audio_end;
        copy_bytes(in, foot.tail_size, &out, &crc);
      } else {
        write_record(out, wave.head.data(), wave.head.size());
        crc = crc32_extend(crc, wave.head.data(), wave.head.size());
        wave.head = {};
        // The tail runs to the end of the input.
        std::vector<uint8_t> buffer(64 << 10);
        buffer[0] = first_tail_byte;
        std::size_t n = has_tail ? 1 : 0;
        for (;;) {
          n += in.read(buffer.data() + n, buffer.size() - n);
          if (in.failed()) throw ConversionError(Failure::read);
          if (n == 0) break;
          write_record(out, buffer.data(), n);
          crc = crc32_extend(crc, buffer.data(), n);
          foot.tail_size += n;
          n = 0;
        }
      }
    }
    if (wave.file_size && in.size() != wave.file_size) throw ConversionError(Failure::changed);
    foot.block_size = TRAILER_HEAD_SIZE + head.head_size + foot.tail_size + TRAILER_FOOT_SIZE;
    auto foot_bytes = encode_trailer_foot(foot);
    foot.crc = crc32_extend(crc, foot_bytes.data(), 16);
    foot_bytes = encode_trailer_foot(foot);
    write_record(out, foot_bytes.data(), foot_bytes.size());
  });
  return progress;
}

}  // namespace vizezu
