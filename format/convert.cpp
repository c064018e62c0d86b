#include "format/convert.h"

#include <limits>
#include <new>

#include "format/failure.h"

namespace vizezu {

const char* ConversionError::what() const noexcept {
  switch (failure) {
    case Failure::read:
      return "the input could not be read";
    case Failure::format:
      return "the input is not in a format that can be converted";
    case Failure::write:
      return "the output could not be written";
    case Failure::verify:
      return "a frame did not decode back to its samples";
    case Failure::changed:
      return "the input changed while it was read";
  }
  return "conversion failed";
}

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
  if (in.read(bytes, size) != size) throw ConversionError(Failure::read);
}

void write_record(ByteSink& out, const void* bytes, std::size_t size) {
  if (out.write(bytes, size) != size) throw ConversionError(Failure::write);
}

}  // namespace vizezu
