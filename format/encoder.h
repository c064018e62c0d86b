#pragma once

#include <cstdio>

#include "format/convert.h"

namespace vizezu {

// Converts one WAV file read from `in` into one compressed stream written to `out`, frame
// by frame, with the processing, progress and result lines on options.console. Throws
// ConversionError (ERR_READ, ERR_FORMAT, ERR_WRITE) or std::bad_alloc; whatever was written before
// stays written.
void encode(ByteSource& in, ByteSink& out, const ConvertOptions& options);

// The same over C streams the caller opened.
void encode_file(std::FILE* in, std::FILE* out, const ConvertOptions& options);

}  // namespace vizezu
