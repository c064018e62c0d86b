// Interleaved PCM samples as files hold them: read in whole samples, written whole.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "format/container.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {

// Reads up to count samples of bytes_per_sample bytes each into raw (resized to what
// was read) and returns the number of whole samples. The buffer grows as data arrives,
// so a header that claims more data than the file holds costs no memory. Throws
// Failure::read when no whole sample was read.
uint32_t read_samples(ByteSource& in, uint32_t bytes_per_sample, uint32_t count,
                      std::vector<uint8_t>& raw);

// Writes interleaved PCM bytes and returns the whole samples written; throws Failure::write
// when not all of them were, or there were none.
uint32_t write_samples(ByteSink& out, uint32_t bytes_per_sample, std::span<const uint8_t> raw);

// Turns whole samples of `order` into the WAV file's order, or back: each way is its own
// inverse (bytes reversed, the sign bit of an 8-bit sample flipped).
void reorder_samples(std::span<uint8_t> raw, uint32_t bytes_per_sample, SampleOrder order);

}  // namespace vizezu
