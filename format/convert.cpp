#include "format/convert.h"

#include "format/failure.h"

namespace vizezu {

void read_record(ByteSource& in, void* bytes, std::size_t size) {
  if (in.read(bytes, size) != size) throw ConversionError(Failure::read);
}

void write_record(ByteSink& out, const void* bytes, std::size_t size) {
  if (out.write(bytes, size) != size) throw ConversionError(Failure::write);
}

}  // namespace vizezu
