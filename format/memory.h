// The converters over bytes in memory: the same code that converts files, read from a
// span and written to a vector, for tests, fuzzers and callers that hold the bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "format/convert.h"

namespace vizezu {

// encode_file over a WAV file held in memory; returns the compressed stream. Failures
// are thrown as encode_file throws them, and what was written before one is dropped.
std::vector<uint8_t> encode_memory(std::span<const uint8_t> wav, const ConvertOptions& options);

// decode_file over a compressed stream held in memory; returns the WAV file.
std::vector<uint8_t> decode_memory(std::span<const uint8_t> stream, const ConvertOptions& options);

// The same, keeping in `out` whatever was written, also when the conversion throws: a
// failing frame leaves the output before it as the file converters leave it.
void encode_memory(std::span<const uint8_t> wav, std::vector<uint8_t>& out,
                   const ConvertOptions& options);
void decode_memory(std::span<const uint8_t> stream, std::vector<uint8_t>& out,
                   const ConvertOptions& options);

}  // namespace vizezu
