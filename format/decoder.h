#pragma once

#include <cstdio>

#include "format/convert.h"

namespace vizezu {

// Converts one compressed stream read from `in` back into a WAV file written to `out`,
// checking every frame's CRC-32, where its codes end and the end of the stream, reporting
// its progress through options' callbacks; returns the final counts. Throws
// ConversionError or std::bad_alloc; the WAV header and
// the frames before a failing one stay written.
Progress decode(ByteSource& in, ByteSink& out, const ConvertOptions& options);

// The same over C streams the caller opened.
Progress decode_file(std::FILE* in, std::FILE* out, const ConvertOptions& options);

}  // namespace vizezu
