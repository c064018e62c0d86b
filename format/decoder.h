#pragma once

#include <cstdio>

#include "format/convert.h"

namespace vizezu {

// Converts one compressed stream back into a WAV stream, checking every frame's CRC-32,
// with the processing, progress and result lines on options.console. Throws
// ConversionError (ERR_READ, ERR_FORMAT, ERR_WRITE) or std::bad_alloc; the WAV header and
// the frames before a failing one stay written.
void decode_file(std::FILE* in, std::FILE* out, const ConvertOptions& options);

}  // namespace vizezu
