// The checksum block that ends a stream, behind its last frame, where a reader that
// stops after the frames never looks:
//
//   head, 24 bytes:  "ZAFT", version (1), flags, 2 zero bytes, CRC-32 of the 16-byte
//                    stream header, CRC-32 of every PCM byte of the frames in file order,
//                    head_size (u64)
//   head_size bytes: the original file's bytes before its audio, when TRAILER_LAYOUT is set
//   tail bytes:      its bytes after its coded audio, when TRAILER_LAYOUT is set
//   foot, 24 bytes:  tail_size (u64), block_size (u64, the whole block), CRC-32 of every
//                    byte of the block before this field, "ZAFE"
//
// All fields little-endian. The block knows no container: the bytes around the audio
// are kept as they were, and the decoder checks that the container's reader takes them
// for a header of the stream's audio. Without TRAILER_LAYOUT the file was the canonical
// WAV file the decoder writes from the stream header, and both sizes are 0. The foot ends the
// stream, so a reader that can seek finds the block from the end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "vizezu/vizezu.hpp"

namespace vizezu {

inline constexpr std::array<uint8_t, 4> TRAILER_HEAD_MAGIC{'Z', 'A', 'F', 'T'};
inline constexpr std::array<uint8_t, 4> TRAILER_FOOT_MAGIC{'Z', 'A', 'F', 'E'};
inline constexpr uint8_t TRAILER_VERSION = 1;
inline constexpr uint8_t TRAILER_LAYOUT = 1;  // flag: the file's bytes around its audio follow
inline constexpr uint32_t TRAILER_HEAD_SIZE = 24;
inline constexpr uint32_t TRAILER_FOOT_SIZE = 24;

struct TrailerHead {
  uint8_t version = TRAILER_VERSION;
  uint8_t flags = 0;
  uint32_t header_crc = 0;
  uint32_t pcm_crc = 0;
  uint64_t head_size = 0;
};

struct TrailerFoot {
  uint64_t tail_size = 0;
  uint64_t block_size = 0;
  uint32_t crc = 0;
};

std::array<uint8_t, TRAILER_HEAD_SIZE> encode_trailer_head(const TrailerHead& h);
// The foot's bytes; its CRC is the caller's to fill in: the CRC-32 of the block up to it,
// its first 16 bytes included.
std::array<uint8_t, TRAILER_FOOT_SIZE> encode_trailer_foot(const TrailerFoot& f);

// Whether bytes hold a head of a version this reader knows; throws Failure::format
// for a block of a newer version.
bool decode_trailer_head(const uint8_t* bytes, TrailerHead& h);
bool decode_trailer_foot(const uint8_t* bytes, TrailerFoot& f);

// A block found at the end of a stream of `stream_size` bytes.
struct Trailer {
  uint64_t offset = 0;  // where the block starts
  TrailerHead head;
  TrailerFoot foot;
  // CRC-32s of the bytes before and after the audio that it holds, as they were read
  // when the block was checked: what is copied later must read the same.
  uint32_t head_bytes_crc = 0;
  uint32_t tail_bytes_crc = 0;
};

// Looks for the block from the end of a source that can seek, and checks its CRC by
// reading it whole through a fixed buffer. No block: nullopt. A foot whose fields are
// consistent but whose block does not match its CRC: Failure::format.
std::optional<Trailer> find_trailer(ByteSource& in, uint64_t stream_size);

// Copies size bytes from in to out (out may be null: the bytes are only read), continuing
// *crc and *part_crc over them unless they are null; Failure::read when the input ends
// first, Failure::write when the output takes fewer.
void copy_bytes(ByteSource& in, uint64_t size, ByteSink* out, uint32_t* crc,
                uint32_t* part_crc = nullptr);

}  // namespace vizezu
