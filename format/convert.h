// What the two converters share: reading and writing whole records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/stream.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {

// Reads exactly size bytes, or throws Failure::read: a header is read as one whole record.
void read_record(ByteSource& in, void* bytes, std::size_t size);

// Writes size bytes as one record, or throws Failure::write.
void write_record(ByteSink& out, const void* bytes, std::size_t size);

// Reads a stream's header: its 16 bytes, and the 64-bit count behind them when they say
// it follows (into bytes, all of them). Throws Failure::format for a header the decoder
// does not take, or one that states its count in the other form than the encoder would.
StreamHeader read_stream_header(ByteSource& in, std::vector<uint8_t>& bytes);

}  // namespace vizezu
