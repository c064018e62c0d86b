// AIFF and AIFF-C files.
#pragma once

#include <cstdint>
#include <span>

#include "format/container.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {

// Whether a file's first bytes are those of an AIFF or AIFF-C file.
bool is_aiff(std::span<const uint8_t, CONTAINER_ID_SIZE> first);

// Reads an AIFF or AIFF-C file's chunks up to its first sample, its first 12 bytes
// ("FORM", size, "AIFF" or "AIFC") read into `first`: "COMM" with 8, 16 or 24 bits, of
// no compression ("NONE", "twos", "in24") or little-endian ("sowt"), then "SSND", with
// any other chunks before and after them. An "SSND" chunk that states more bytes than
// the file holds holds them to its end. Throws as read_audio_layout does.
AudioLayout read_aiff_layout(ByteSource& in, std::span<const uint8_t, CONTAINER_ID_SIZE> first,
                             uint64_t head_limit, bool examine_after_audio);

}  // namespace vizezu
