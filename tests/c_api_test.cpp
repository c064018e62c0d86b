// The C interface: the same bytes as the C++ one, every status with where it happened,
// progress in frame order, and the example program that decodes through it.
#include "vizezu/vizezu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures.h"
#include "program.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {
namespace {

using Bytes = std::vector<uint8_t>;

// Stereo at 100 Hz: frames of 104 samples, 5 of them.
Bytes small_wav() {
  // Two rows of 500 samples each, at 100 Hz and 16 bits, interleaved into a WAV whose audio is 500
  // × 2 channels × 2 bytes = 2000 bytes, the figure the example program reports further down.
  return testing::wave_file(2, 100, 16,
                            testing::interleave({testing::music_row(500, 100, 30000, 1),
                                                 testing::music_row(500, 100, 20000, 2)}));
}

struct Converter {
  // The handle is made when the object is built and freed when it leaves scope, so each test, and
  // each pass of the thread loop, starts from a fresh converter.
  vizezu_converter* c = vizezu_converter_new();
  ~Converter() { vizezu_converter_free(c); }
};

// One in-memory conversion: its status and, only when that is VIZEZU_OK, a copy of the output
// bytes.
struct Output {
  vizezu_status status;
  Bytes bytes;
};

Output convert(vizezu_converter* c, bool encoding, const Bytes& input) {
  // out and size start non-null and non-zero so that a failed call is seen to reset them to null
  // and 0, not merely leave them as they were.
  void* out = reinterpret_cast<void*>(1);
  std::size_t size = 99;
  const vizezu_status status = (encoding ? vizezu_encode_memory : vizezu_decode_memory)(
      c, input.data(), input.size(), &out, &size);
  Output o{status, {}};
  if (status == VIZEZU_OK) {
    const auto* p = static_cast<const uint8_t*>(out);
    o.bytes.assign(p, p + size);
  } else {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
  }
  // The bytes are copied into the vector before vizezu_free releases the buffer; the call is
  // reached on both branches.
  vizezu_free(out);
  return o;
}

TEST(CInterface, RoundTripGivesTheSameBytesAsTheCppInterface) {
  const Bytes wav = small_wav();
  const Bytes stream = encode_memory(wav);
  // Thread counts 0, 1 and 3 must each give exactly the stream that the C++ encode_memory gives.
  for (const unsigned threads : {0u, 1u, 3u}) {
    Converter conv;
    vizezu_set_threads(conv.c, threads);
    std::vector<vizezu_progress> seen;
    vizezu_set_progress(
        conv.c,
        [](void* context, const vizezu_progress* p) {
          // The lambda captures nothing, so it converts to the plain function pointer the C
          // interface takes; the vector comes back through the context pointer.
          static_cast<std::vector<vizezu_progress>*>(context)->push_back(*p);
        },
        &seen);
    const Output encoded = convert(conv.c, true, wav);
    ASSERT_EQ(encoded.status, VIZEZU_OK);
    EXPECT_EQ(encoded.bytes, stream);
    // The start, then one report per frame, counting up; the last is what is kept.
    ASSERT_EQ(seen.size(), 6u);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].frames, i);
    const vizezu_progress last = vizezu_last_progress(conv.c);
    EXPECT_EQ(last.frames, 5u);
    // The frames' bytes: the checksum block behind them (48 bytes here) is not counted.
    EXPECT_EQ(last.stream_bytes, stream.size() - 48);
    // The audio is the WAV less its 44-byte canonical header, 2000 bytes here, and all of it must
    // have been read.
    EXPECT_EQ(last.audio_bytes, wav.size() - 44);
    EXPECT_EQ(last.audio_size, wav.size() - 44);

    const Output decoded = convert(conv.c, false, stream);
    ASSERT_EQ(decoded.status, VIZEZU_OK);
    EXPECT_EQ(decoded.bytes, wav);
    EXPECT_EQ(vizezu_last_progress(conv.c).checked, 1);

    // Verifying while encoding changes nothing in the stream.
    vizezu_set_verify(conv.c, 1);
    EXPECT_EQ(convert(conv.c, true, wav).bytes, stream);
    vizezu_set_verify(conv.c, 0);

    // Extra compression writes the second version, which decodes to the same file.
    vizezu_set_extra(conv.c, 1);
    const Output extra = convert(conv.c, true, wav);
    vizezu_set_extra(conv.c, 0);
    ASSERT_EQ(extra.status, VIZEZU_OK);
    ASSERT_GT(extra.bytes.size(), 4u);
    // Byte 3 holds the stream's version. After the extra setting is cleared, the next encode must
    // return to the default stream.
    EXPECT_EQ(extra.bytes[3], 2);
    EXPECT_EQ(convert(conv.c, false, extra.bytes).bytes, wav);
    EXPECT_EQ(convert(conv.c, true, wav).bytes, stream);
  }
}

// A buffer read, and written, through the callback interface.
struct Pipe {
  // Holds a pointer to the input, not a copy, so the input must outlive the Pipe. One Pipe serves
  // as the context for reading, seeking and writing.
  explicit Pipe(const Bytes& in) : input(&in) {}
  const Bytes* input;
  std::size_t at = 0;
  bool fail_reading = false;
  Bytes output;
  std::size_t room = SIZE_MAX;  // bytes the writer takes before it fails
};

std::size_t read_pipe(void* context, void* buffer, std::size_t size, int* failed) {
  Pipe& p = *static_cast<Pipe*>(context);
  // With fail_reading set, reads go through until half the input is consumed, then report failure
  // through *failed and return 0.
  if (p.fail_reading && p.at >= p.input->size() / 2) {
    *failed = 1;
    return 0;
  }
  // Clamped to what remains, so at the end of the input it returns 0 without setting *failed.
  const std::size_t n = std::min(size, p.input->size() - p.at);
  std::memcpy(buffer, p.input->data() + p.at, n);
  p.at += n;
  return n;
}

std::size_t write_pipe(void* context, const void* buffer, std::size_t size) {
  Pipe& p = *static_cast<Pipe*>(context);
  // Takes at most room minus what is already written, floored at 0: with room 100 and 60 bytes
  // written, 40 more fit. The short count is what ends the encode below with VIZEZU_ERROR_WRITE.
  const std::size_t n = std::min(size, p.room - std::min(p.room, p.output.size()));
  const auto* b = static_cast<const uint8_t*>(buffer);
  p.output.insert(p.output.end(), b, b + n);
  return n;
}

int64_t seek_pipe(void* context, int64_t offset, int whence) {
  Pipe& p = *static_cast<Pipe*>(context);
  // SEEK_SET counts from 0, SEEK_CUR from the read position, and any other whence from the end. A
  // target outside 0..size returns -1 and leaves the position unchanged.
  const int64_t base = whence == VIZEZU_SEEK_SET   ? 0
                       : whence == VIZEZU_SEEK_CUR ? static_cast<int64_t>(p.at)
                                                   : static_cast<int64_t>(p.input->size());
  if (base + offset < 0 || base + offset > static_cast<int64_t>(p.input->size())) return -1;
  p.at = static_cast<std::size_t>(base + offset);
  return base + offset;
}

// A file with a chunk before its audio comes back whole only through an input that can
// seek; through one that cannot, the failure says why. So does a length left open.
TEST(CInterface, SeekableInputsAndReasons) {
  using testing::chunk;
  const Bytes canonical = small_wav();
  const Bytes audio(canonical.begin() + 44, canonical.end());
  // The LIST chunk sits between fmt and data, so the audio no longer starts at byte 44.
  const Bytes wav = testing::riff({chunk("fmt ", testing::fmt_body(2, 100, 16)),
                                   chunk("LIST", Bytes(10, 'x')), chunk("data", audio)});
  const Bytes stream = encode_memory(wav);
  Converter conv;

  Pipe seekable(stream);
  EXPECT_EQ(vizezu_decode_seekable(conv.c, read_pipe, seek_pipe, &seekable, write_pipe, &seekable),
            VIZEZU_OK);
  EXPECT_EQ(seekable.output, wav);
  EXPECT_EQ(vizezu_failed_reason(conv.c), nullptr);

  Pipe once(stream);
  EXPECT_EQ(vizezu_decode(conv.c, read_pipe, &once, write_pipe, &once), VIZEZU_ERROR_FORMAT);
  EXPECT_STREQ(vizezu_failed_reason(conv.c), reason_text(Reason::layout_needs_seek_or_rewrite));

  Bytes open_length = wav;
  // The data chunk's size field is the 4 bytes just before the audio. Writing 0xFFFFFFFF there
  // leaves the length open.
  testing::set_le(open_length, open_length.size() - audio.size() - 4, 0xFFFFFFFFu, 4);
  Pipe open_once(open_length);
  EXPECT_EQ(vizezu_encode(conv.c, read_pipe, &open_once, write_pipe, &open_once),
            VIZEZU_ERROR_FORMAT);
  EXPECT_STREQ(vizezu_failed_reason(conv.c), "a length left open, on an input that cannot seek");
  Pipe open_seekable(open_length);
  EXPECT_EQ(vizezu_encode_seekable(conv.c, read_pipe, seek_pipe, &open_seekable, write_pipe,
                                   &open_seekable),
            VIZEZU_OK);
  // Decoding what the seekable encode wrote gives back the open-length file byte for byte,
  // including its open size field.
  EXPECT_EQ(decode_memory(open_seekable.output), open_length);
  // A seekable decode given a null seek callback is refused as an argument error.
  EXPECT_EQ(vizezu_decode_seekable(conv.c, read_pipe, nullptr, &once, write_pipe, &once),
            VIZEZU_ERROR_ARGUMENT);
}

TEST(CInterface, EveryStatusWithWhereItHappened) {
  const Bytes wav = small_wav();
  const Bytes stream = encode_memory(wav);
  const std::size_t second_frame = testing::frames_of(stream).at(1).offset;
  Bytes damaged = stream;
  // Flips one bit 11 bytes into the second frame. The decode must then name frame 1 and that
  // frame's start offset, with progress stopped after one frame.
  damaged[second_frame + 8 + 3] ^= 4;
  Converter conv;

  Pipe through(stream);
  EXPECT_EQ(vizezu_decode(conv.c, read_pipe, &through, write_pipe, &through), VIZEZU_OK);
  EXPECT_EQ(through.output, wav);

  EXPECT_EQ(convert(conv.c, false, damaged).status, VIZEZU_ERROR_FORMAT);
  EXPECT_EQ(vizezu_failed_frame(conv.c), 1u);
  EXPECT_EQ(vizezu_failed_offset(conv.c), second_frame);
  EXPECT_EQ(vizezu_last_progress(conv.c).frames, 1u);

  // Ten bytes end the input before the header is complete, which is a read error with no frame;
  // the inputs of 20, 40 and 44 bytes are read but malformed, which is a format error.
  EXPECT_EQ(convert(conv.c, true, Bytes(wav.begin(), wav.begin() + 10)).status, VIZEZU_ERROR_READ);
  EXPECT_EQ(vizezu_failed_frame(conv.c), VIZEZU_NO_FRAME);
  EXPECT_EQ(convert(conv.c, true, Bytes(wav.begin(), wav.begin() + 20)).status,
            VIZEZU_ERROR_FORMAT);  // its format chunk runs past the end
  EXPECT_EQ(convert(conv.c, true, Bytes(40, 'x')).status, VIZEZU_ERROR_FORMAT);
  EXPECT_EQ(convert(conv.c, true, Bytes(44, 'x')).status, VIZEZU_ERROR_FORMAT);

  Pipe failing_read(wav);
  failing_read.fail_reading = true;
  EXPECT_EQ(vizezu_encode(conv.c, read_pipe, &failing_read, write_pipe, &failing_read),
            VIZEZU_ERROR_READ);

  Pipe full(wav);
  full.room = 100;
  EXPECT_EQ(vizezu_encode(conv.c, read_pipe, &full, write_pipe, &full), VIZEZU_ERROR_WRITE);
  // With only 100 bytes of room, the failure lands in frame 0.
  EXPECT_EQ(vizezu_failed_frame(conv.c), 0u);
  EXPECT_EQ(vizezu_failed_offset(conv.c), 16u);  // the first frame's header

  vizezu_set_memory_limit(conv.c, 1 << 20);
  // A 1 MiB limit is too little even for this five-frame file.
  EXPECT_EQ(convert(conv.c, true, wav).status, VIZEZU_ERROR_MEMORY);

  void* out = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(vizezu_encode_memory(nullptr, wav.data(), wav.size(), &out, &size),
            VIZEZU_ERROR_ARGUMENT);
  EXPECT_EQ(vizezu_decode_memory(conv.c, nullptr, 5, &out, &size), VIZEZU_ERROR_ARGUMENT);
  EXPECT_EQ(vizezu_decode_memory(conv.c, stream.data(), stream.size(), nullptr, &size),
            VIZEZU_ERROR_ARGUMENT);
  EXPECT_EQ(vizezu_encode(conv.c, nullptr, nullptr, write_pipe, nullptr), VIZEZU_ERROR_ARGUMENT);

  // Every status, and one value past the last, must have non-empty text, so an unknown value still
  // prints something.
  for (int s = VIZEZU_OK; s <= VIZEZU_ERROR_CHANGED + 1; ++s) {
    EXPECT_GT(std::strlen(vizezu_status_text(static_cast<vizezu_status>(s))), 0u);
  }
  EXPECT_STREQ(vizezu_version(), "1.7");
}

// The example decodes a stream through the C interface and writes the WAV back.
TEST(CInterface, ExampleProgramDecodesIntoMemory) {
  testing::TempDir dir;
  const Bytes wav = small_wav();
  const Bytes stream = encode_memory(wav);
  std::ofstream(dir.path() / "a.zaf", std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()),
             static_cast<std::streamsize>(stream.size()));
  // Paths are single-quoted for the shell, and the example's standard output goes to "said" so its
  // summary line can be checked.
  const std::string command = std::string(VIZEZU_EXAMPLE) + " '" + (dir.path() / "a.zaf").string() +
                              "' '" + (dir.path() / "a.wav").string() + "' > '" +
                              (dir.path() / "said").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream back(dir.path() / "a.wav", std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(back), {}), wav);
  std::ifstream said(dir.path() / "said");
  std::string line;
  std::getline(said, line);
  // The line is matched by its ending because it begins with the stream's path as given on the
  // command line.
  EXPECT_TRUE(line.ends_with(
      "a.zaf: 2 channels, 100 Hz, 16 bits, 2000 bytes of samples in 5 frames (vizezu 1.7)"))
      << line;
}

}  // namespace
}  // namespace vizezu
