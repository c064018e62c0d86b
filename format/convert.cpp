#include "format/convert.h"

#include <cmath>
#include <limits>
#include <new>

#include "format/failure.h"

namespace vizezu {

void alloc_channel_buffers(ChannelBuffers& buffers, uint32_t channels, uint64_t length) {
  const uint64_t values = uint64_t{channels} * length;
  if (values > std::numeric_limits<std::size_t>::max() / sizeof(int32_t) / 2)
    throw std::bad_alloc();
  if (buffers.storage.size() < values) {
    buffers.storage.clear();
    buffers.storage.shrink_to_fit();
    buffers.storage.resize(values);
  }
  buffers.rows.resize(channels);
  for (uint32_t k = 0; k < channels; ++k) buffers.rows[k] = buffers.storage.data() + k * length;
}

void read_record(ByteSource& in, void* bytes, std::size_t size) {
  if (in.read(bytes, size) != size) throw ConversionError(ERR_READ);
}

void write_record(ByteSink& out, const void* bytes, std::size_t size) {
  if (out.write(bytes, size) != size) throw ConversionError(ERR_WRITE);
}

int percentage(uint32_t done, uint32_t total) {
  if (total == 0) return 0;
  return static_cast<int>(std::nearbyint(static_cast<double>(done) / total * 100.0));
}

double ratio(uint32_t a, uint32_t b) {
  return b == 0 ? 0.0 : static_cast<double>(a) / b;
}

void print_progress(const ConvertOptions& options, const char* verb, uint32_t shown_bytes,
                    int percent, double ratio_value) {
  std::fprintf(options.console, "%s %s: wrote %u bytes, %d %% complete, ratio: %.2f\r", verb,
               options.display_name.c_str(), shown_bytes, percent, ratio_value);
}

void print_processing(const ConvertOptions& options, const char* verb) {
  std::fprintf(options.console, "%s %s: processing..\r", verb, options.display_name.c_str());
}

void print_result(const ConvertOptions& options, const char* verb, uint32_t shown_bytes,
                  double ratio_value) {
  // 77 blanks and a NUL over the progress line, then back to the start of the line.
  std::fprintf(options.console, "%78c\r%s %s: ", 0, verb, options.display_name.c_str());
  if (options.show_progress) std::fprintf(options.console, "wrote %u bytes, ", shown_bytes);
  std::fprintf(options.console, "done, ratio: %.2f\n", ratio_value);
}

}  // namespace vizezu
