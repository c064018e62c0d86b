#pragma once

#include <cstdio>

#include "format/convert.h"

namespace vizezu {

// Converts one compressed stream read from `in` back into a WAV file written to `out`,
// checking every frame's CRC-32, where its codes end and the end of the stream, with
// the processing, progress and result lines on options.console. Throws
// ConversionError (ERR_READ, ERR_FORMAT, ERR_WRITE) or std::bad_alloc; the WAV header and
// the frames before a failing one stay written.
void decode(ByteSource& in, ByteSink& out, const ConvertOptions& options);

// The same over C streams the caller opened.
void decode_file(std::FILE* in, std::FILE* out, const ConvertOptions& options);

}  // namespace vizezu
