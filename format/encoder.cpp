#include "vizezu/vizezu.hpp"

#include <algorithm>
#include <array>

#include "codec/channel_coder.h"
#include "codec/rice.h"
#include "format/budget.h"
#include "format/convert.h"
#include "format/crc32.h"
#include "format/stream.h"
#include "format/transform.h"
#include "format/wave.h"
#include "format/workers.h"

namespace vizezu {

namespace {

struct EncodeSlot : ChargedSlot {
  std::vector<uint8_t> raw;  // the frame's PCM bytes as read
  uint32_t frames = 0;       // complete sample frames among them
  ChannelBuffers rows;
  ChannelScratch scratch;
  BitStream bits;
  FrameHeader header;
  uint64_t index = 0;              // the frame's place in the stream
  uint64_t payload_allowance = 0;  // the most the payload may grow to before more is charged

  // Bytes of PCM read into raw, which grows by doubling: while it moves, the old block
  // and the new one are both held.
  uint64_t input_bytes(uint64_t pcm_bytes) const {
    return std::max<uint64_t>(raw.capacity(), pcm_bytes) * 3 / 2;
  }

  // What this slot's buffers take in all for `values` samples of bps bytes each, with a
  // payload of up to the allowance: the PCM and a quarter more covers nearly every frame.
  uint64_t footprint(uint64_t values, uint32_t channels, uint32_t bps) const {
    const uint64_t row_bytes = 4 * std::max<uint64_t>(rows.storage.capacity(), values);
    const uint64_t scratch_bytes =
        std::max<uint64_t>(4 * scratch.size, channel_scratch_bytes(values / channels, true));
    return input_bytes(values * bps) + row_bytes + scratch_bytes + allowance(values * bps);
  }

  uint64_t allowance(uint64_t pcm_bytes) const {
    return std::max<uint64_t>({payload_allowance, bits.capacity, BITS_INITIAL_SIZE,
                               pcm_bytes + pcm_bytes / 4 + (uint64_t{64} << 10)});
  }

  uint64_t drop_work() {
    rows = {};
    scratch = {};
    bits = {};
    payload_allowance = 0;
    return input_bytes(0);
  }

  void drop_all() {
    drop_work();
    raw = {};
  }
};

}  // namespace

Progress encode_file(std::FILE* in, std::FILE* out, const ConvertOptions& options) {
  FileSource source(in);
  FileSink sink(out);
  return encode(source, sink, options);
}

Progress encode(ByteSource& in, ByteSink& out, const ConvertOptions& options) {
  Progress progress;

  // A file shorter than the header is a read failure: the checks below must never see
  // bytes that are not the file's.
  std::array<uint8_t, WAVE_HEADER_SIZE> header_bytes{};
  read_record(in, header_bytes.data(), header_bytes.size());
  const WaveHeader wave = decode_wave_header(header_bytes);
  if (!wave_header_acceptable(wave)) throw ConversionError(Failure::format);
  const uint32_t bps = bytes_per_sample(wave.bits_per_sample);
  const uint32_t channels = wave.channels;
  progress.data_size = wave.data_size;
  if (options.on_start) options.on_start(progress);

  const uint64_t length = frame_length(wave.sample_rate);
  uint32_t samples_left = wave.data_size / bps;
  StreamHeader stream;
  stream.channels = wave.channels;
  stream.bits_per_sample = wave.bits_per_sample;
  stream.sample_rate = wave.sample_rate;
  stream.samples_per_channel = samples_left / channels;
  const auto stream_bytes = encode_stream_header(stream);
  write_record(out, stream_bytes.data(), stream_bytes.size());
  progress.bytes_out += STREAM_HEADER_SIZE;

  MemoryBudget budget(options.memory_limit);
  uint64_t frames_read = 0;
  uint64_t in_offset = WAVE_HEADER_SIZE;  // where the next frame's samples start
  uint64_t out_offset = STREAM_HEADER_SIZE;
  auto read = [&](EncodeSlot& s, auto& charge) {
    if (samples_left == 0) return false;
    s.index = frames_read++;
    return at_record(s.index, in_offset, [&] {
      const auto wanted =
          static_cast<uint32_t>(std::min<uint64_t>(length * channels, samples_left));
      charge(s, s.footprint(wanted, channels, bps));
      const uint32_t got = read_samples(in, bps, wanted, s.raw);
      samples_left -= got;
      in_offset += uint64_t{got} * bps;
      s.frames = got / channels;  // a trailing incomplete sample frame is not coded
      return true;
    });
  };

  auto work = [&](EncodeSlot& s) {
    if (s.frames == 0) return;
    const uint64_t values = uint64_t{s.frames} * channels;
    s.payload_allowance = s.allowance(values * bps);
    for (;;) {
      charge_for_work(s, budget, s.footprint(values, channels, bps));
      alloc_channel_buffers(s.rows, channels, s.frames);
      split_samples(s.raw.data(), bps, channels, s.frames, s.rows.rows.data());
      forward_transform(s.rows.rows.data(), channels, s.frames);
      s.bits.limit = s.payload_allowance;
      bits_restart_write(s.bits);
      try {
        for (uint32_t k = 0; k < channels; ++k) {
          encode_channel_into(s.bits, std::span<int32_t>(s.rows.rows[k], s.frames), s.scratch);
        }
        break;
      } catch (const BitsLimitReached&) {
        // A payload far larger than its PCM (full-scale square waves): coded again
        // with twice the room, charged first.
        s.payload_allowance *= 2;
      }
    }
    s.header.byte_count = bits_byte_count(s.bits);
    s.header.crc = crc32(s.bits.data.get(), s.header.byte_count);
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
    progress.bytes_out += FRAME_HEADER_SIZE + s.header.byte_count;
    progress.bytes_in += s.frames * channels * bps;
    ++progress.frames;
    if (options.on_frame) options.on_frame(progress);
  };

  run_frames<EncodeSlot>(options.threads, budget, read, work, finish);
  return progress;
}

}  // namespace vizezu
