/*
 * Runs the stream converters over memory by wrapping the caller's span in a MemorySource and a
 * vector in a MemorySink. The forms that take `out` clear it first, so after a throw it holds only
 * that call's output. The returning forms use a local vector, which is dropped when encode or
 * decode throws.
 */
#include "vizezu/vizezu.hpp"

namespace vizezu {

void encode_memory(std::span<const uint8_t> wav, std::vector<uint8_t>& out,
                   const ConvertOptions& options) {
  out.clear();
  MemorySource source(wav);
  MemorySink sink(out);
  encode(source, sink, options);
}

void decode_memory(std::span<const uint8_t> stream, std::vector<uint8_t>& out,
                   const ConvertOptions& options) {
  out.clear();
  MemorySource source(stream);
  MemorySink sink(out);
  decode(source, sink, options);
}

std::vector<uint8_t> encode_memory(std::span<const uint8_t> wav, const ConvertOptions& options) {
  std::vector<uint8_t> out;
  encode_memory(wav, out, options);
  return out;
}

std::vector<uint8_t> decode_memory(std::span<const uint8_t> stream, const ConvertOptions& options) {
  std::vector<uint8_t> out;
  decode_memory(stream, out, options);
  return out;
}

}  // namespace vizezu
