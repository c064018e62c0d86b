// The vizezu library: lossless compression of 8-, 16- and 24-bit integer PCM WAV files into
// .zaf streams, and their exact restoration.
//
// A conversion reads its input from a ByteSource and writes its output to a ByteSink;
// adapters over C streams and over memory come with the library. Frames are coded on
// as many threads as the options allow, and the output does not depend on their
// number. A conversion that fails throws ConversionError, or std::bad_alloc when its
// memory limit or the system's memory runs out; what it wrote before stays written,
// so a caller that must not leave partial output writes to a temporary place first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vizezu/export.h"

namespace vizezu {

// ---- Where bytes come from and go to.

class VIZEZU_API ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to size bytes and returns how many it read: fewer only at the end of the
  // input, or when reading failed.
  virtual std::size_t read(void* bytes, std::size_t size) = 0;
  // Whether a read failed, as opposed to the input having ended.
  virtual bool failed() const = 0;
  // Moves the next read to `offset` bytes from where the source started, and returns
  // whether it could. A source that cannot (a pipe, a caller's read function) keeps the
  // default: the conversions then read it once, front to back.
  virtual bool seek(uint64_t offset);
  // The source's length from where it started, when it is known.
  virtual std::optional<uint64_t> size();
};

class VIZEZU_API ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes size bytes and returns how many were stored: fewer when writing failed.
  virtual std::size_t write(const void* bytes, std::size_t size) = 0;
  // Whether the sink can give back what it was given and take bytes at any place, as a
  // file being made or memory can. Decoding a stream read from a source that cannot seek
  // needs it when the original file had other bytes around its audio than the canonical
  // header: they arrive behind the frames and go in front of them. Default: no.
  virtual bool rewritable() const;
  // Reads size bytes from `offset` bytes after where the sink started, and returns how
  // many it read: fewer when reading failed. Only for a rewritable sink.
  virtual std::size_t read_at(uint64_t offset, void* bytes, std::size_t size);
  // Writes size bytes at `offset` bytes after where the sink started, over what is there
  // or beyond its end, and returns how many were stored. Only for a rewritable sink.
  virtual std::size_t write_at(uint64_t offset, const void* bytes, std::size_t size);
};

// A C stream the caller opened and closes, read from where it stands. It seeks when the
// stream is a regular file.
class VIZEZU_API FileSource final : public ByteSource {
 public:
  explicit FileSource(std::FILE* file);
  std::size_t read(void* bytes, std::size_t size) override;
  bool failed() const override;
  bool seek(uint64_t offset) override;
  std::optional<uint64_t> size() override;

 private:
  std::FILE* file_;
  int64_t start_ = -1;  // the stream's position at the start, or -1 when it cannot seek
};

class VIZEZU_API FileSink final : public ByteSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  std::size_t write(const void* bytes, std::size_t size) override;

 private:
  std::FILE* file_;
};

// Bytes the caller keeps alive while they are read.
class VIZEZU_API MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::size_t read(void* bytes, std::size_t size) override;
  bool failed() const override { return false; }
  bool seek(uint64_t offset) override;
  std::optional<uint64_t> size() override { return bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Appends to the caller's vector; rewritable from the vector's size when it was made.
class VIZEZU_API MemorySink final : public ByteSink {
 public:
  explicit MemorySink(std::vector<uint8_t>& out) : out_(out), start_(out.size()) {}
  std::size_t write(const void* bytes, std::size_t size) override;
  bool rewritable() const override { return true; }
  std::size_t read_at(uint64_t offset, void* bytes, std::size_t size) override;
  std::size_t write_at(uint64_t offset, const void* bytes, std::size_t size) override;

 private:
  std::vector<uint8_t>& out_;
  std::size_t start_;
};

// ---- How a conversion fails.

enum class Failure {
  read,     // the input could not be read, or ended early
  format,   // the input is not a file this library can convert
  write,    // the output could not be written
  verify,   // a frame just coded did not decode back to its samples: a fault of this
            // library or of the machine, never of the input
  changed,  // bytes read twice differed, or the input's size changed while it was read:
            // another program wrote to it during the conversion
};

// Why an input was refused, where a few words can say more than the failure's kind.
enum class Reason : uint8_t {
  none,
  // WAV files.
  not_riff_wave,
  no_data_chunk,
  data_before_format,
  chunk_past_file,
  chunk_past_riff,
  format_chunk_short,
  extensible_chunk_short,
  valid_bits_differ,
  float_samples,
  compressed_samples,
  sample_size,
  no_channels,
  open_length_from_pipe,
  audio_after_empty_data,
  audio_too_long,
  no_ds64_chunk,
  sample_rate_range,
  unknown_container,
  frame_first_version_cannot_hold,
  // Streams.
  bytes_after_last_frame,
  stream_header_damaged,
  block_damaged,
  block_missing,
  block_newer_version,
  frames_end_before_block,
  samples_checksum,
  stored_header_mismatch,
  layout_needs_seek_or_rewrite,
  frames_over_2_gib,
  ds64_contradicts_data,
};

// The few words of a reason ("floating-point samples"), or null for Reason::none.
VIZEZU_API const char* reason_text(Reason reason);

// A sentence for a kind of failure ("the input could not be read").
VIZEZU_API const char* failure_text(Failure failure);

// The frame of a failure in a file's header or behind its last frame.
inline constexpr uint64_t NO_FRAME = UINT64_MAX;

class VIZEZU_API ConversionError : public std::exception {
 public:
  explicit ConversionError(Failure f, Reason why = Reason::none)
      : failure(f), cause(why), reason(reason_text(why)) {}
  // failure_text of the failure.
  const char* what() const noexcept override;

  Failure failure;
  Reason cause = Reason::none;
  // reason_text(cause): null when there is none.
  const char* reason = nullptr;
  // The frame it concerns, counting from 0, or NO_FRAME.
  uint64_t frame = NO_FRAME;
  // Where the record that failed starts: in the input for read and format failures, in
  // the output for write failures.
  uint64_t offset = 0;
};

// ---- Settings and progress.

// The memory a conversion may take when the caller says nothing else.
inline constexpr uint64_t DEFAULT_MEMORY_LIMIT = uint64_t{1} << 30;

// What a conversion has done: reported when the input's header has been accepted, after
// every frame, and returned at the end.
struct Progress {
  uint64_t frames = 0;  // frames coded (encoding) or restored (decoding) and written
  // The PCM bytes that went into the frames (encoding) or came out of them (decoding).
  uint64_t audio_bytes = 0;
  // The stream's bytes: its header and frames written (encoding), its frames read after
  // its header (decoding). The checksum block is not counted.
  uint64_t stream_bytes = 0;
  // The PCM bytes of the whole file: as its WAV header states them (encoding; the bytes
  // it holds when it leaves its length open or states more than it holds), or as the
  // stream header does (decoding).
  uint64_t audio_size = 0;
  // Decoding: the stream carried its checksum block and everything it checks matched
  // (the stream header, every PCM byte, the block itself). Streams written before the
  // block existed end with their last frame; they are checked frame by frame only.
  bool checked = false;
};

using ProgressCallback = std::function<void(const Progress&)>;

// Worker threads kept from one conversion to the next: a program that converts many
// files gives them all one pool, so that no file starts and ends threads of its own.
class VIZEZU_API ThreadPool {
 public:
  virtual ~ThreadPool() = default;
};

// A pool of `threads` workers (none below two: frames are then coded on the caller's
// thread).
VIZEZU_API std::shared_ptr<ThreadPool> make_thread_pool(unsigned threads);

struct ConvertOptions {
  unsigned threads = 1;  // frames coded at once; 1 codes them on the caller's thread
  // Workers to code them on; when null, the conversion starts `threads` of its own.
  std::shared_ptr<ThreadPool> pool;
  // Bytes the conversion may hold: fewer frames are coded at once when more would not
  // fit, and a frame that cannot fit alone is refused with std::bad_alloc before its
  // buffers are allocated.
  uint64_t memory_limit = DEFAULT_MEMORY_LIMIT;
  // Called on the caller's thread once the input's header is accepted, before anything
  // is written, and then after each frame is written, in frame order.
  ProgressCallback on_start;
  ProgressCallback on_frame;
  // Encoding: each frame is decoded again right after it is coded and compared with its
  // samples before it is written; a mismatch fails with Failure::verify.
  bool verify = false;
  // Encoding: writes the second stream version, whose stronger prediction makes smaller
  // streams more slowly. 24-bit, 32-bit and float audio, and more than 2 GiB of it, are
  // always written in it, at a faster setting unless this is set.
  bool extra = false;
};

// ---- The conversions.

// Converts one WAV file read from `in` into one compressed stream written to `out`, frame
// by frame. Takes RIFF/WAVE files of integer PCM, 8, 16 or 24 bits, any number of channels:
// a "fmt " chunk of format 1, or WAVE_FORMAT_EXTENSIBLE with the PCM sub-format, and the
// "data" chunk, with any other chunks before and after it. A data chunk that states
// more bytes than the file holds (a writer that could not seek back, a file cut short)
// holds the audio to the end of the file. The stream ends with a block that carries
// checksums of its header and samples and, unless the file was the canonical 44-byte
// WAV the decoder would write, every byte around the audio, so that decoding restores
// the file byte for byte. Bytes before the audio are read again at the end when the
// source can seek, held in memory otherwise; a source that cannot seek must state its
// data size. Every sample the header states must be there: a source that ends early, or
// fails, is Failure::read. When the bytes before the audio read again differ from their
// first reading, or the source's size changed, it is Failure::changed. Returns the final
// counts.
VIZEZU_API Progress encode(ByteSource& in, ByteSink& out, const ConvertOptions& options);

// Converts one compressed stream read from `in` back into the WAV file it was made from,
// checking every frame's CRC-32, where its codes end, the end of the stream and, when the
// stream carries its checksum block, the header's and the samples' checksums, the
// block's own CRC, and that the WAV header it stores describes the stream's audio. A
// stream that ends early is Failure::read; a second-version stream must carry its block.
// The block's checks run before anything is written when the source can seek. From a
// source that cannot seek, the block is read after the frames: its checks run then, and
// when the original file had other bytes around its audio than the canonical header,
// the sink must be rewritable: they are put in place at the end, the samples moved
// behind the bytes before them (those are held in memory, within half the memory
// limit). A sink that is not rewritable fails with Failure::format then. Returns the
// final counts.
VIZEZU_API Progress decode(ByteSource& in, ByteSink& out, const ConvertOptions& options);

// What a stream holds, as its headers and checksum block tell it, without decoding its
// audio.
struct StreamInfo {
  unsigned version = 0;  // the stream version, 1 or 2
  uint16_t channels = 0;
  uint16_t bits_per_sample = 0;  // 8, 16, 24 or 32
  bool floating = false;         // IEEE 754 floating-point samples, not integers
  uint32_t sample_rate = 0;
  uint64_t samples_per_channel = 0;
  uint64_t frames = 0;
  uint64_t stream_bytes = 0;  // the whole stream, checksum block included
  uint64_t audio_bytes = 0;   // the samples' bytes
  bool has_block = false;     // it carries its checksum block (whose own CRC-32 matched)
  // The original file: its container ("WAV", "RF64", "BW64", "Wave64", "AIFF", "AIFF-C";
  // "WAV" for the canonical file without stored bytes), its chunks in order (identifier
  // and size; for Wave64 the GUID's first four letters), and the text tags it carries
  // ("INFO INAM", "bext description", "AIFF NAME", ...).
  std::string container;
  std::vector<std::pair<std::string, uint64_t>> chunks;
  std::vector<std::pair<std::string, std::string>> tags;
};

// Reads a stream's header, every frame header and its checksum block, from a source that
// can seek (Failure::read otherwise), and says what it holds; the audio is not decoded,
// so a damaged payload goes unnoticed (decode checks it). Failures as decode's.
VIZEZU_API StreamInfo inspect(ByteSource& in);

// The same over C streams the caller opened.
VIZEZU_API Progress encode_file(std::FILE* in, std::FILE* out, const ConvertOptions& options);
VIZEZU_API Progress decode_file(std::FILE* in, std::FILE* out, const ConvertOptions& options);

// The same over bytes in memory, returning the output; what was written before a
// failure is dropped.
VIZEZU_API std::vector<uint8_t> encode_memory(std::span<const uint8_t> wav,
                                              const ConvertOptions& options = {});
VIZEZU_API std::vector<uint8_t> decode_memory(std::span<const uint8_t> stream,
                                              const ConvertOptions& options = {});

// The same, keeping in `out` whatever was written, also when the conversion throws.
VIZEZU_API void encode_memory(std::span<const uint8_t> wav, std::vector<uint8_t>& out,
                              const ConvertOptions& options);
VIZEZU_API void decode_memory(std::span<const uint8_t> stream, std::vector<uint8_t>& out,
                              const ConvertOptions& options);

}  // namespace vizezu
