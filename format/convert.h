// What the two converters share: reading and writing whole records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vizezu/vizezu.hpp"

namespace vizezu {

// Reads exactly size bytes, or throws Failure::read: a header is read as one whole record.
void read_record(ByteSource& in, void* bytes, std::size_t size);

// Writes size bytes as one record, or throws Failure::write.
void write_record(ByteSink& out, const void* bytes, std::size_t size);

}  // namespace vizezu
