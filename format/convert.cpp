#include "format/convert.h"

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

void read_record(ByteSource& in, void* bytes, std::size_t size) {
  if (in.read(bytes, size) != size) throw ConversionError(Failure::read);
}

void write_record(ByteSink& out, const void* bytes, std::size_t size) {
  if (out.write(bytes, size) != size) throw ConversionError(Failure::write);
}

}  // namespace vizezu
