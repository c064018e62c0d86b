// What the two converters share: the per-channel rows of a frame, and reading and
// writing whole records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vizezu/vizezu.hpp"

namespace vizezu {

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
