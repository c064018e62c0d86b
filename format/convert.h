// What the two file converters share: the caller's settings, the per-channel rows of a
// frame, and the console lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/io.h"

namespace vizezu {

// The memory a conversion may take when the caller says nothing else.
inline constexpr uint64_t DEFAULT_MEMORY_LIMIT = uint64_t{1} << 30;

struct ConvertOptions {
  bool show_progress = true;  // a progress line after every frame, byte counts in the result
  std::string display_name;   // the input's name as the console lines show it
  std::FILE* console = stdout;
  unsigned threads = 1;  // frames coded at once; 1 codes them on the caller's thread
  // Bytes the conversion may hold: fewer frames are coded at once when more would not
  // fit, and a frame that cannot fit alone is refused with std::bad_alloc before its
  // buffers are allocated.
  uint64_t memory_limit = DEFAULT_MEMORY_LIMIT;
};

// The rows of one frame, one per channel, in one block.
struct ChannelBuffers {
  std::vector<int32_t> storage;
  std::vector<int32_t*> rows;
};

// Makes room for channels rows of length values each. The size is computed in 64 bits;
// one that cannot be allocated throws std::bad_alloc.
void alloc_channel_buffers(ChannelBuffers& buffers, uint32_t channels, uint64_t length);

// Reads exactly size bytes, or throws ERR_READ: a header is read as one whole record.
void read_record(ByteSource& in, void* bytes, std::size_t size);

// Writes size bytes as one record, or throws ERR_WRITE.
void write_record(ByteSink& out, const void* bytes, std::size_t size);

// Percentage of done in total, rounded to nearest with ties to even; 0 when total is 0.
int percentage(uint32_t done, uint32_t total);

// a / b, or 0 when b is 0.
double ratio(uint32_t a, uint32_t b);

// The line after each frame: "<verb> <name>: wrote N bytes, P % complete, ratio: R\r".
void print_progress(const ConvertOptions& options, const char* verb, uint32_t shown_bytes,
                    int percent, double ratio_value);

// The first line, printed in silent mode too: "<verb> <name>: processing..\r".
void print_processing(const ConvertOptions& options, const char* verb);

// The result line, over whatever the progress line left.
void print_result(const ConvertOptions& options, const char* verb, uint32_t shown_bytes,
                  double ratio_value);

}  // namespace vizezu
