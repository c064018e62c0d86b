// No silent change: whatever a stream lost, however it is read, and whatever happened to
// the input while it was read, a conversion gives back the very file or fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "format/crc32.h"
#include "format/trailer.h"
#include "pipe_source.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::chunk;
using testing::concat;
using testing::riff;

// Mono 16-bit at 8000 Hz, 1.2 s of music and then digital silence, so that the last
// frame's payload ends in a run of zero bytes.
std::vector<int32_t> music_then_silence() {
  std::vector<int32_t> samples = testing::music_row(9600, 8000, 20000, 3);
  samples.resize(16000, 0);
  return samples;
}

// The same samples in a canonical file, and after a LIST chunk, as tools write them.
Bytes canonical_wav() {
  return testing::wave_file(1, 8000, 16, music_then_silence());
}

Bytes listed_wav() {
  const Bytes canonical = canonical_wav();
  const Bytes list =
      chunk("LIST", {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 4, 0, 0, 0, 't', 'e', 's', 't'});
  return riff({chunk("fmt ", testing::fmt_body(1, 8000, 16)), list,
               chunk("data", Bytes(canonical.begin() + 44, canonical.end()))});
}

Bytes encoded(const Bytes& wav, bool extra) {
  ConvertOptions options;
  options.extra = extra;
  return encode_memory(wav, options);
}

// A sink that cannot be rewritten, as a caller's write function.
class AppendOnlySink final : public ByteSink {
 public:
  explicit AppendOnlySink(Bytes& out) : out_(out) {}
  std::size_t write(const void* bytes, std::size_t size) override {
    const auto* p = static_cast<const uint8_t*>(bytes);
    out_.insert(out_.end(), p, p + size);
    return size;
  }

 private:
  Bytes& out_;
};

struct Decoded {
  std::optional<Failure> failure;  // nothing when it decoded
  const char* reason = nullptr;
  Bytes wav;
  bool checked = false;
};

Decoded decode_through(const Bytes& stream, bool pipe, bool rewritable = true) {
  Decoded d;
  MemorySource seekable(stream);
  testing::PipeSource piped(stream);
  MemorySink memory(d.wav);
  AppendOnlySink append(d.wav);
  try {
    d.checked = decode(pipe ? static_cast<ByteSource&>(piped) : seekable,
                       rewritable ? static_cast<ByteSink&>(memory) : append, ConvertOptions{})
                    .checked;
  } catch (const ConversionError& e) {
    d.failure = e.failure;
    d.reason = e.reason;
  }
  return d;
}

// Every cut in the end of the last frame and in the checksum block, of both stream versions, of a
// canonical file and of one with a chunk before its audio, read from a source that seeks
// and from a pipe: refused, except a first-version stream cut exactly behind its frames,
// which is a stream written before the block existed and decodes to the canonical file.
TEST(Cuts, NoCutDecodesToAnotherFile) {
  for (const bool extra : {false, true}) {
    for (const bool listed : {false, true}) {
      const Bytes wav = listed ? listed_wav() : canonical_wav();
      const Bytes stream = encoded(wav, extra);
      const std::size_t frames_end = testing::frames_end(stream);
      const std::size_t last_payload = testing::frames_of(stream).back().offset + 8;
      ASSERT_EQ(stream[frames_end - 1], 0) << "the last frame ends in zero bytes";
      ASSERT_EQ(decode_through(stream, true).wav, wav);
      for (std::size_t cut = std::max(last_payload, frames_end - 600); cut < stream.size(); ++cut) {
        for (const bool pipe : {false, true}) {
          SCOPED_TRACE(::testing::Message() << (extra ? "-x" : "-e") << (listed ? " listed" : "")
                                            << (pipe ? " pipe" : "") << " cut at " << cut);
          const Decoded d = decode_through(Bytes(stream.begin(), stream.begin() + cut), pipe);
          if (!extra && cut == frames_end) {
            EXPECT_FALSE(d.failure);
            EXPECT_FALSE(d.checked);
            EXPECT_EQ(d.wav, canonical_wav());
          } else {
            EXPECT_TRUE(d.failure);
          }
        }
      }
      // Each kind of cut, with its reason.
      const auto cut_to = [&](std::size_t size, bool pipe) {
        return decode_through(Bytes(stream.begin(), stream.begin() + size), pipe);
      };
      for (const bool pipe : {false, true}) {
        // Inside the zero bytes at the end of the last payload.
        const Decoded zeros = cut_to(frames_end - 1, pipe);
        if (extra && !pipe) {
          EXPECT_EQ(zeros.failure, Failure::format);  // missing block, seen from the end
          EXPECT_STREQ(zeros.reason, "the checksum block is missing");
        } else {
          EXPECT_EQ(zeros.failure, Failure::read);
        }
        if (extra) {
          EXPECT_STREQ(cut_to(frames_end, pipe).reason, "the checksum block is missing");
        }
        EXPECT_EQ(cut_to(stream.size() - 1, pipe).failure, Failure::format);
      }
    }
  }
}

// A stream read from a pipe restores the original file when the sink can be rewritten,
// and is refused when it cannot: never the canonical file in place of another.
TEST(Pipes, RestoreTheLayoutOrRefuse) {
  for (const bool extra : {false, true}) {
    const Bytes listed = encoded(listed_wav(), extra);
    EXPECT_EQ(decode_through(listed, true).wav, listed_wav());
    const Decoded refused = decode_through(listed, true, false);
    EXPECT_EQ(refused.failure, Failure::format);
    EXPECT_NE(refused.reason, nullptr);
    // The canonical file needs no rewriting.
    const Decoded canonical = decode_through(encoded(canonical_wav(), extra), true, false);
    EXPECT_FALSE(canonical.failure);
    EXPECT_TRUE(canonical.checked);
    EXPECT_EQ(canonical.wav, canonical_wav());
  }
}

// The stream with its checksum block rebuilt around other stored bytes before the audio,
// its sizes and CRC-32 made to match.
Bytes with_stored_head(const Bytes& stream, const Bytes& head_bytes) {
  const std::size_t at = testing::frames_end(stream);
  TrailerHead head;
  decode_trailer_head(&stream[at], head);
  TrailerFoot foot;
  decode_trailer_foot(&stream[stream.size() - TRAILER_FOOT_SIZE], foot);
  const Bytes tail(
      stream.begin() + static_cast<std::ptrdiff_t>(at + TRAILER_HEAD_SIZE + head.head_size),
      stream.end() - TRAILER_FOOT_SIZE);
  head.flags = TRAILER_LAYOUT;
  head.head_size = head_bytes.size();
  const auto head_record = encode_trailer_head(head);
  Bytes block = concat(Bytes(head_record.begin(), head_record.end()), head_bytes, tail);
  foot.block_size = block.size() + TRAILER_FOOT_SIZE;
  const auto unsigned_foot = encode_trailer_foot(foot);
  foot.crc = crc32_extend(crc32(block.data(), block.size()), unsigned_foot.data(), 16);
  const auto foot_record = encode_trailer_foot(foot);
  return concat(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at)), block,
                Bytes(foot_record.begin(), foot_record.end()));
}

// Stored bytes before the audio that contradict the stream, with a block that is
// otherwise right, are refused through both kinds of source: the decoder never writes a
// file whose header disagrees with its audio.
TEST(CraftedBlocks, AStoredHeaderMustDescribeTheStream) {
  const Bytes wav = listed_wav();
  const Bytes pcm(wav.end() - 32000, wav.end());
  const Bytes stream = encoded(wav, false);
  const Bytes fmt = chunk("fmt ", testing::fmt_body(1, 8000, 16));
  const auto data_header = [](uint32_t size) {
    Bytes d{'d', 'a', 't', 'a'};
    testing::put_le(d, size, 4);
    return d;
  };
  const auto head_of = [&](const Bytes& format, uint32_t stated) {
    Bytes file = riff({format, data_header(stated)});
    testing::set_le(file, 4, static_cast<uint32_t>(file.size() - 8 + stated), 4);
    return file;
  };
  struct Case {
    std::string name;
    Bytes head;
    bool taken;
  };
  const Case cases[] = {
      {"the original", Bytes(wav.begin(), wav.end() - 32000), true},
      {"the canonical header", head_of(fmt, 32000), true},
      {"8-bit mono 8 kHz, 10 bytes", head_of(chunk("fmt ", testing::fmt_body(1, 8000, 8)), 10),
       false},
      {"stereo", head_of(chunk("fmt ", testing::fmt_body(2, 8000, 16)), 32000), false},
      {"another rate", head_of(chunk("fmt ", testing::fmt_body(1, 8001, 16)), 32000), false},
      {"fewer bytes of audio", head_of(fmt, 31998), false},
      {"no data chunk", riff({fmt}), false},
      {"junk", Bytes(44, 'x'), false},
      {"nothing", Bytes{}, false},
      {"the audio further on", concat(head_of(fmt, 32000), Bytes{0, 0}), false},
  };
  for (const Case& c : cases) {
    for (const bool pipe : {false, true}) {
      SCOPED_TRACE(c.name + (pipe ? ", pipe" : ""));
      const Decoded d = decode_through(with_stored_head(stream, c.head), pipe);
      if (c.taken) {
        EXPECT_FALSE(d.failure);
        EXPECT_EQ(d.wav, concat(c.head, pcm));
      } else {
        EXPECT_EQ(d.failure, Failure::format);
        if (d.reason != nullptr) {
          EXPECT_STREQ(d.reason, "the stored WAV header does not match the stream");
        }
      }
    }
  }
}

// A source whose bytes change once the conversion seeks to `trigger` for the `nth` time:
// another program writing to the file meanwhile.
class ChangingSource final : public ByteSource {
 public:
  ChangingSource(Bytes before, Bytes after, uint64_t trigger, int nth = 1)
      : before_(std::move(before)), after_(std::move(after)), trigger_(trigger), left_(nth) {}
  ChangingSource(const ChangingSource&) = delete;
  ChangingSource& operator=(const ChangingSource&) = delete;
  std::size_t read(void* bytes, std::size_t size) override { return current().read(bytes, size); }
  bool failed() const override { return false; }
  bool seek(uint64_t offset) override {
    if (offset == trigger_ && --left_ == 0) {
      changed_ = true;
      after_source_.seek(0);
    }
    return current().seek(offset);
  }
  std::optional<uint64_t> size() override { return current().size(); }

 private:
  MemorySource& current() { return changed_ ? after_source_ : before_source_; }
  Bytes before_, after_;
  MemorySource before_source_{before_}, after_source_{after_};
  uint64_t trigger_;
  int left_;
  bool changed_ = false;
};

TEST(ChangingInputs, AreRefusedNotEncoded) {
  const Bytes listed = listed_wav();
  const Bytes canonical = canonical_wav();
  Bytes header_changed = listed;
  header_changed[50] ^= 1;  // inside the LIST chunk, read again for the block
  struct Case {
    std::string name;
    Bytes before, after;
  };
  const Case cases[] = {
      {"bytes before the audio rewritten", listed, header_changed},
      {"appended to", listed, concat(listed, Bytes(100, 0))},
      {"a canonical file appended to", canonical, concat(canonical, Bytes(100, 0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeking back to the start happens once the frames are coded; a canonical file is
    // not read again, so it changes right after its header, and its size tells.
    ChangingSource in(c.before, c.after, &c == &cases[2] ? 44 : 0);
    Bytes out;
    MemorySink sink(out);
    try {
      encode(in, sink, ConvertOptions{});
      ADD_FAILURE() << "encoded";
    } catch (const ConversionError& e) {
      EXPECT_EQ(e.failure, Failure::changed);
    }
  }

  // A stream whose stored bytes after the audio change between the block's check and
  // their copy.
  const Bytes with_tail = concat(listed, chunk("note", {'a', 'b'}));
  const Bytes stream = encoded(with_tail, false);
  Bytes changed = stream;
  changed[changed.size() - TRAILER_FOOT_SIZE - 2] ^= 1;
  const std::size_t tail_at = stream.size() - TRAILER_FOOT_SIZE - 10;
  ChangingSource in(stream, changed, tail_at);
  Bytes out;
  MemorySink sink(out);
  try {
    decode(in, sink, ConvertOptions{});
    ADD_FAILURE() << "decoded";
  } catch (const ConversionError& e) {
    EXPECT_EQ(e.failure, Failure::changed);
  }
}

}  // namespace
}  // namespace vizezu
