// What the two converters share: the caller's settings, what they report of their
// progress, the per-channel rows of a frame, and reading and writing whole records.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "format/io.h"

namespace vizezu {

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
  // counting the WAV header.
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

// The rows of one frame, one per channel, in one block.
struct ChannelBuffers {
  std::vector<int32_t> storage;
  std::vector<int32_t*> rows;
};

// Makes room for channels rows of length values each. The size is computed in 64 bits;
// one that cannot be allocated throws std::bad_alloc.
void alloc_channel_buffers(ChannelBuffers& buffers, uint32_t channels, uint64_t length);

// Reads exactly size bytes, or throws Failure::read: a header is read as one whole record.
void read_record(ByteSource& in, void* bytes, std::size_t size);

// Writes size bytes as one record, or throws Failure::write.
void write_record(ByteSink& out, const void* bytes, std::size_t size);

}  // namespace vizezu
