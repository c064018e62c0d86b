// Least-significant-bit-first bit buffer holding one frame's payload.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace vizezu {

// A writer starts with 64 KiB and grows by 1 MiB whenever the 8-byte window at the
// current byte would pass the end; a single write advances at most 4 bytes. Its bytes
// start as zeros (the writes read the window they write into); a short file's frame then
// clears no more than it may fill.
inline constexpr uint32_t BITS_INITIAL_SIZE = 0x10000;
inline constexpr uint32_t BITS_GROWTH = 0x100000;

// A reading buffer always has this many zero bytes after the bytes it holds, so an
// 8-byte window may be loaded at any byte index up to the end of the data.
inline constexpr uint32_t BITS_READ_PADDING = 16;

// The most bits one payload may hold: its byte count, (bits + 7) / 8, must be computable
// in 32 bits, and a frame header must be able to state it.
inline constexpr uint64_t BITS_MAX_PAYLOAD_BITS = 0xFFFFFFF8u;

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

struct BitStream {
  std::unique_ptr<uint8_t[], FreeDeleter> data;
  // Bytes allocated at data: a writer's room, kept so that later frames can reuse it.
  uint32_t capacity = 0;
  // Reading only: the payload's length in bytes.
  uint32_t length = 0;
  // Reading only: how many of the payload's bytes data holds. The bytes from here up to
  // length were missing from the input and read as zero.
  uint32_t held = 0;
  // Writing: the largest capacity the buffer may grow to (the caller's memory allowance).
  uint64_t limit = UINT64_MAX;
  // Bits written or read since the last initialisation. 64 bits wide, so that reads
  // that run past the end of a payload can never wrap around to its start.
  uint64_t bit_pos = 0;
};

// Starts an empty stream for writing with a fresh zeroed buffer of 2 MiB.
void bits_init_write(BitStream& bits);

// Starts an empty stream for writing, keeping the buffer of an earlier frame when there
// is one: every write clears its window above the current bit, so the payload cannot
// tell the difference.
void bits_restart_write(BitStream& bits);

// Starts a stream for reading a payload of byte_count bytes: a zeroed buffer the caller
// fills, and the read position at bit 0.
void bits_init_read(BitStream& bits, uint32_t byte_count);

// Like bits_init_read, but makes room for only `held` of the byte_count bytes
// (held <= byte_count); bits_hold_more makes room for more. Lets a reader take a payload
// from a file without trusting its stated length for an allocation. Both keep an earlier
// frame's buffer when it is large enough.
void bits_init_read_partial(BitStream& bits, uint32_t byte_count, uint32_t held);
void bits_hold_more(BitStream& bits, uint32_t held);

// Says that only the first `held` of the bytes made room for arrived (held <= bits.held):
// the others are cleared and, like every byte up to the payload's length, read as zero.
void bits_set_held(BitStream& bits, uint32_t held);

// Payload byte `index` (below the length) as every read sees it.
inline uint8_t bits_payload_byte(const BitStream& bits, uint64_t index) {
  return index < bits.held ? bits.data[index] : 0;
}

// Appends the low n bits of value (n from 0 to 32).
void put_bits(BitStream& bits, uint32_t value, unsigned n);

// Takes the next n bits (0 to 32) into out and returns 0, or returns 1 and changes
// nothing when the read would start more than one byte past the payload's end.
int get_bits(BitStream& bits, uint32_t& out, unsigned n);

// Number of payload bytes written so far: the last one is completed with zero bits.
inline uint32_t bits_byte_count(const BitStream& bits) {
  return static_cast<uint32_t>((bits.bit_pos + 7) / 8);
}

// Thrown when a writer's buffer would grow past its limit: a kind of memory failure that
// a caller with more memory to give may answer by coding the payload again.
struct BitsLimitReached : std::bad_alloc {
  const char* what() const noexcept override { return "bit buffer limit reached"; }
};

// Ensures a writer's buffer holds the 8 bytes from byte index `byte` on, growing it in
// 1 MiB steps, the last one short if the limit is nearer. Throws std::bad_alloc when
// memory or the payload limit runs out, and BitsLimitReached when those 8 bytes would
// pass the buffer's limit.
void bits_reserve(BitStream& bits, uint64_t byte);

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline void store_le64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

inline uint64_t low_mask64(unsigned n) {
  return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

}  // namespace vizezu
