#include "format/encoder.h"

#include <algorithm>
#include <array>

#include "codec/filter.h"
#include "codec/rice.h"
#include "format/crc32.h"
#include "format/stream.h"
#include "format/wave.h"
#include "format/workers.h"

namespace vizezu {

namespace {

struct EncodeSlot {
  std::vector<uint8_t> raw;  // the frame's PCM bytes as read
  uint32_t frames = 0;       // complete sample frames among them
  ChannelBuffers rows;
  ChannelScratch scratch;
  BitStream bits;
  FrameHeader header;
};

}  // namespace

void encode_file(std::FILE* in, std::FILE* out, const ConvertOptions& options) {
  uint32_t bytes_read = 0;
  uint32_t bytes_written = 0;

  // A file shorter than the header is a read failure: the checks below must never see
  // bytes that are not the file's.
  std::array<uint8_t, WAVE_HEADER_SIZE> header_bytes{};
  read_record(in, header_bytes.data(), header_bytes.size());
  const WaveHeader wave = decode_wave_header(header_bytes);
  if (!wave_header_acceptable(wave)) throw ConversionError(ERR_FORMAT);
  const uint32_t bps = bytes_per_sample(wave.bits_per_sample);
  const uint32_t channels = wave.channels;
  print_processing(options, "encode");

  const uint64_t length = frame_length(wave.sample_rate);
  uint32_t samples_left = wave.data_size / bps;
  StreamHeader stream;
  stream.channels = wave.channels;
  stream.bits_per_sample = wave.bits_per_sample;
  stream.sample_rate = wave.sample_rate;
  stream.samples_per_channel = samples_left / channels;
  const auto stream_bytes = encode_stream_header(stream);
  write_record(out, stream_bytes.data(), stream_bytes.size());
  bytes_written += STREAM_HEADER_SIZE;

  auto read = [&](EncodeSlot& s) {
    if (samples_left == 0) return false;
    const auto wanted = static_cast<uint32_t>(std::min<uint64_t>(length * channels, samples_left));
    const uint32_t got = read_samples(in, bps, wanted, s.raw);
    samples_left -= got;
    s.frames = got / channels;  // a trailing incomplete sample frame is not coded
    return true;
  };

  auto work = [&](EncodeSlot& s) {
    if (s.frames == 0) return;
    alloc_channel_buffers(s.rows, channels, s.frames);
    split_samples(s.raw.data(), bps, channels, s.frames, s.rows.rows.data());
    forward_transform(s.rows.rows.data(), channels, s.frames);
    bits_restart_write(s.bits);
    for (uint32_t k = 0; k < channels; ++k) {
      encode_channel_into(s.bits, std::span<int32_t>(s.rows.rows[k], s.frames), s.scratch);
    }
    s.header.byte_count = bits_byte_count(s.bits);
    s.header.crc = crc32(s.bits.data.get(), s.header.byte_count);
  };

  auto finish = [&](EncodeSlot& s) {
    // A read that held no complete sample frame makes no frame: the decoder, which
    // counts frames from samples_per_channel, would never read it.
    if (s.frames == 0) return;
    const auto header = encode_frame_header(s.header);
    write_record(out, header.data(), header.size());
    bytes_written += FRAME_HEADER_SIZE;
    write_record(out, s.bits.data.get(), s.header.byte_count);
    bytes_written += s.header.byte_count;
    bytes_read += s.frames * channels * bps;
    if (options.show_progress) {
      print_progress(options, "encode", bytes_written, percentage(bytes_read, wave.data_size),
                     ratio(bytes_written, bytes_read));
    }
  };

  run_frames<EncodeSlot>(options.threads, read, work, finish);
  print_result(options, "encode", bytes_written, ratio(bytes_written, bytes_read));
}

}  // namespace vizezu
