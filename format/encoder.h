#pragma once

#include <cstdio>

#include "format/convert.h"

namespace vizezu {

// Converts one WAV file read from `in` into one compressed stream written to `out`, frame
// by frame, reporting its progress through options' callbacks; returns the final
// counts. Throws ConversionError or std::bad_alloc;
// whatever was written before stays written.
Progress encode(ByteSource& in, ByteSink& out, const ConvertOptions& options);

// The same over C streams the caller opened.
Progress encode_file(std::FILE* in, std::FILE* out, const ConvertOptions& options);

}  // namespace vizezu
