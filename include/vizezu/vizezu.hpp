// The vizezu library: lossless compression of 8- and 16-bit integer PCM WAV files into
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
#include <span>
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
};

class VIZEZU_API ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes size bytes and returns how many were stored: fewer when writing failed.
  virtual std::size_t write(const void* bytes, std::size_t size) = 0;
};

// A C stream the caller opened and closes.
class VIZEZU_API FileSource final : public ByteSource {
 public:
  explicit FileSource(std::FILE* file) : file_(file) {}
  std::size_t read(void* bytes, std::size_t size) override;
  bool failed() const override;

 private:
  std::FILE* file_;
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

 private:
  std::span<const uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Appends to the caller's vector.
class VIZEZU_API MemorySink final : public ByteSink {
 public:
  explicit MemorySink(std::vector<uint8_t>& out) : out_(out) {}
  std::size_t write(const void* bytes, std::size_t size) override;

 private:
  std::vector<uint8_t>& out_;
};

// ---- How a conversion fails.

enum class Failure {
  read,    // the input could not be read, or ended early
  format,  // the input is not a file this library can convert
  write,   // the output could not be written
};

// The frame of a failure in a file's header or behind its last frame.
inline constexpr uint64_t NO_FRAME = UINT64_MAX;

class VIZEZU_API ConversionError : public std::exception {
 public:
  explicit ConversionError(Failure f) : failure(f) {}
  const char* what() const noexcept override;

  Failure failure;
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
// every frame, and returned at the end. The byte counts wrap at 32 bits.
struct Progress {
  uint32_t frames = 0;  // frames written
  // Encoding: the PCM bytes that went into frames. Decoding: the stream's bytes after
  // its header (frame headers and payloads).
  uint32_t bytes_in = 0;
  // Encoding: every byte of the stream written. Decoding: the PCM bytes written, not
  // counting the 44-byte WAV header.
  uint32_t bytes_out = 0;
  // The data_size of the WAV header read (encoding) or written (decoding).
  uint32_t data_size = 0;
};

using ProgressCallback = std::function<void(const Progress&)>;

struct ConvertOptions {
  unsigned threads = 1;  // frames coded at once; 1 codes them on the caller's thread
  // Bytes the conversion may hold: fewer frames are coded at once when more would not
  // fit, and a frame that cannot fit alone is refused with std::bad_alloc before its
  // buffers are allocated.
  uint64_t memory_limit = DEFAULT_MEMORY_LIMIT;
  // Called on the caller's thread once the input's header is accepted, before anything
  // is written, and then after each frame is written, in frame order.
  ProgressCallback on_start;
  ProgressCallback on_frame;
};

// ---- The conversions.

// Converts one WAV file read from `in` into one compressed stream written to `out`, frame
// by frame. Takes RIFF/WAVE with a 16-byte "fmt " chunk of integer PCM (8 or 16 bits,
// any number of channels) followed by the "data" chunk. Returns the final counts.
VIZEZU_API Progress encode(ByteSource& in, ByteSink& out, const ConvertOptions& options);

// Converts one compressed stream read from `in` back into the canonical WAV file it was
// made from, checking every frame's CRC-32, where its codes end and the end of the
// stream. Returns the final counts.
VIZEZU_API Progress decode(ByteSource& in, ByteSink& out, const ConvertOptions& options);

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
