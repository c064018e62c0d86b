// What the RIFF family of containers shares (RIFF/WAVE, RF64 and BW64, Wave64): chunks
// of an identifier and a size, the "fmt " chunk, and one walk from the file's header to
// the first byte of its audio. Each container's file states its dialect.
#pragma once

#include <cstdint>
#include <span>

#include "format/container.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {

// How a container of the family lays out its chunks.
struct RiffDialect {
  unsigned id_size;         // bytes of a chunk's identifier: 4, or a 16-byte GUID
  unsigned size_size;       // bytes of its size: 4 or 8
  bool size_counts_header;  // the size counts the chunk's header too
  unsigned alignment;       // chunks start at multiples of this: 2 or 8
  unsigned header_size;     // the file's header before its first chunk
  // The identifiers' bytes after the first four ("fmt ", "data", ...), the same for
  // every chunk; empty for four-byte identifiers.
  std::span<const uint8_t> id_suffix;
  // The form's identifier that ends the file's header, when the first bytes do not
  // already tell it.
  std::span<const uint8_t> form;
  // Whether the first chunk must be "ds64", whose 64-bit sizes stand for the RIFF's and
  // the data chunk's when they hold 0xFFFFFFFF.
  bool ds64;
};

// Reads a file of the family whose first CONTAINER_ID_SIZE bytes are read into `first`,
// as read_audio_layout does.
AudioLayout read_riff_layout(ByteSource& in, std::span<const uint8_t, CONTAINER_ID_SIZE> first,
                             uint64_t head_limit, bool examine_after_audio,
                             const RiffDialect& dialect);

}  // namespace vizezu
