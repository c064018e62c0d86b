// A recording of more than 4 GiB, made as it is read (no file holds it) and taken through
// the C interface's callbacks: it encodes to a stream whose header states its count in
// 64 bits, decodes back to the same bytes with every check passing, and neither
// conversion holds more memory than a song's. Minutes of work: labelled "exhaustive".
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "format/crc32.h"
#include "vizezu/vizezu.h"

namespace {

constexpr uint32_t RATE = 48000;
constexpr uint32_t CHANNELS = 2;
constexpr uint32_t BYTES = 3;
// 4.5 GiB of samples: about 4 hours 40 minutes.
constexpr uint64_t SAMPLES = (uint64_t{9} << 29) / (CHANNELS * BYTES);
constexpr uint64_t AUDIO_BYTES = SAMPLES * CHANNELS * BYTES;

void put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void tag(std::vector<uint8_t>& out, const char (&id)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}

// An RF64 file: the ds64 chunk's 64-bit sizes, the format, then the samples: a tone and
// a little noise, computed from the sample's index (a stream of a few hundred MB, which
// the test keeps in a temporary file).
class Recording {
 public:
  Recording() {
    tag(header_, "RF64");
    put(header_, 0xFFFFFFFF, 4);
    tag(header_, "WAVE");
    tag(header_, "ds64");
    put(header_, 28, 4);
    put(header_, 4 + 36 + 28 + 8 + AUDIO_BYTES, 8);  // the RIFF's size
    put(header_, AUDIO_BYTES, 8);
    put(header_, SAMPLES, 8);
    put(header_, 0, 4);  // no table
    tag(header_, "fmt ");
    put(header_, 16, 4);
    put(header_, 1, 2);
    put(header_, CHANNELS, 2);
    put(header_, RATE, 4);
    put(header_, RATE * CHANNELS * BYTES, 4);
    put(header_, CHANNELS * BYTES, 2);
    put(header_, 8 * BYTES, 2);
    tag(header_, "data");
    put(header_, 0xFFFFFFFF, 4);
    for (int i = 0; i < 4800; ++i) {
      tone_.push_back(static_cast<int32_t>(std::lround(2000000 * std::sin(2 * M_PI * i / 4800.0))));
    }
  }

  std::size_t read(uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size && at_ < header_.size()) buffer[done++] = header_[at_++];
    uint8_t sample[BYTES * CHANNELS];
    while (done < size && at_ < header_.size() + AUDIO_BYTES) {
      const uint64_t in_audio = at_ - header_.size();
      const uint64_t index = in_audio / sizeof sample;
      const std::size_t within = in_audio % sizeof sample;
      if (within == 0 || done == 0) fill(index, sample);
      const std::size_t n = std::min(sizeof sample - within, size - done);
      std::memcpy(buffer + done, sample + within, n);
      done += n;
      at_ += n;
    }
    crc_ = vizezu::crc32_extend(crc_, buffer, done);
    return done;
  }

  uint64_t size() const { return header_.size() + AUDIO_BYTES; }
  uint32_t crc() const { return crc_; }

 private:
  void fill(uint64_t index, uint8_t* sample) {
    for (uint32_t c = 0; c < CHANNELS; ++c) {
      uint32_t noise = static_cast<uint32_t>(index * 2654435761u + c * 40503u);
      noise ^= noise >> 13;
      const int32_t v =
          tone_[(index + 1200 * c) % tone_.size()] + static_cast<int32_t>(noise % 3) - 1;
      const auto u = static_cast<uint32_t>(v);
      for (uint32_t b = 0; b < BYTES; ++b)
        sample[c * BYTES + b] = static_cast<uint8_t>(u >> (8 * b));
    }
  }

  std::vector<uint8_t> header_;
  std::vector<int32_t> tone_;
  uint64_t at_ = 0;
  uint32_t crc_ = 0;
};

struct Counted {
  uint64_t bytes = 0;
  uint32_t crc = 0;
};

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(HugeStream, MoreThan4GiBComesBackUnderTheUsualMemory) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  vizezu_converter* converter = vizezu_converter_new();
  vizezu_set_threads(converter, 2);

  Recording recording;
  const vizezu_status encoded = vizezu_encode(
      converter,
      [](void* context, void* buffer, size_t size, int*) {
        return static_cast<Recording*>(context)->read(static_cast<uint8_t*>(buffer), size);
      },
      &recording,
      [](void* context, const void* buffer, size_t size) {
        return std::fwrite(buffer, 1, size, static_cast<std::FILE*>(context));
      },
      stream);
  ASSERT_EQ(encoded, VIZEZU_OK) << vizezu_status_text(encoded);
  EXPECT_EQ(vizezu_last_progress(converter).audio_bytes, AUDIO_BYTES);
  std::printf("stream bytes: %llu\n",
              static_cast<unsigned long long>(vizezu_last_progress(converter).stream_bytes));
  const long encode_peak = peak_kib();

  // The header: version 2, and the count behind the 16 bytes.
  ASSERT_EQ(std::fflush(stream), 0);
  std::rewind(stream);
  uint8_t header[24];
  ASSERT_EQ(std::fread(header, 1, sizeof header, stream), sizeof header);
  EXPECT_EQ(header[3], 2);
  uint64_t count = 0;
  for (int i = 7; i >= 0; --i) count = count << 8 | header[16 + i];
  EXPECT_EQ(count, SAMPLES);
  EXPECT_EQ(std::memcmp(header + 12, "\xFF\xFF\xFF\xFF", 4), 0);

  std::rewind(stream);
  Counted back;
  const vizezu_status decoded = vizezu_decode_seekable(
      converter,
      [](void* context, void* buffer, size_t size, int* failed) {
        const std::size_t n = std::fread(buffer, 1, size, static_cast<std::FILE*>(context));
        if (n < size && std::ferror(static_cast<std::FILE*>(context))) *failed = 1;
        return n;
      },
      [](void* context, int64_t offset, int whence) -> int64_t {
        auto* file = static_cast<std::FILE*>(context);
        if (fseeko(file, offset,
                   whence == VIZEZU_SEEK_SET   ? SEEK_SET
                   : whence == VIZEZU_SEEK_CUR ? SEEK_CUR
                                               : SEEK_END) != 0) {
          return -1;
        }
        return ftello(file);
      },
      stream,
      [](void* context, const void* buffer, size_t size) {
        auto* counted = static_cast<Counted*>(context);
        counted->bytes += size;
        counted->crc =
            vizezu::crc32_extend(counted->crc, static_cast<const uint8_t*>(buffer), size);
        return size;
      },
      &back);
  ASSERT_EQ(decoded, VIZEZU_OK) << vizezu_status_text(decoded);
  EXPECT_NE(vizezu_last_progress(converter).checked, 0);
  EXPECT_EQ(back.bytes, recording.size());
  EXPECT_EQ(back.crc, recording.crc());

  // The frames in flight and the bytes around the audio, not the audio: well under what
  // one tenth of it would take.
  std::printf("peak memory: %ld KiB after encoding, %ld KiB after decoding\n", encode_peak,
              peak_kib());
  EXPECT_LT(peak_kib(), 512 * 1024);
  vizezu_converter_free(converter);
  std::fclose(stream);
}

}  // namespace
