/*
 * Manages the byte buffer behind a BitStream. Writing starts from a zeroed buffer that put_bits
 * extends through bits_reserve, in BITS_GROWTH steps up to bits.limit. Reading keeps `held` bytes
 * of a `length`-byte stream, followed by BITS_READ_PADDING zero bytes. Bits go in and come out
 * least significant first, through 8-byte little-endian windows, and every growth or shrink clears
 * the bytes it adds or drops.
 */
#include "codec/bitstream.h"

#include <new>

namespace vizezu {

namespace {

uint8_t* zeroed(std::size_t bytes) {
  // calloc gives zeroed bytes, and its failure becomes bad_alloc.
  auto* p = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void bits_init_write(BitStream& bits) {
  bits.data.reset(zeroed(BITS_INITIAL_SIZE));
  bits.capacity = BITS_INITIAL_SIZE;
  bits.length = bits.held = 0;
  bits.bit_pos = 0;
}

void bits_restart_write(BitStream& bits) {
  // A reused buffer is not cleared, because put_bits overwrites each window above the current bit.
  if (bits.data == nullptr || bits.capacity < BITS_INITIAL_SIZE) {
    bits_init_write(bits);
  } else {
    bits.length = bits.held = 0;
    bits.bit_pos = 0;
  }
}

void bits_init_read(BitStream& bits, uint32_t byte_count) {
  bits_init_read_partial(bits, byte_count, byte_count);
}

void bits_init_read_partial(BitStream& bits, uint32_t byte_count, uint32_t held) {
  const std::size_t bytes = std::size_t{held} + BITS_READ_PADDING;
  if (bits.data != nullptr && bits.capacity >= bytes) {
    // Clearing the whole span keeps a previous stream's bytes from showing through.
    std::memset(bits.data.get(), 0, bytes);
  } else {
    bits.data.reset(zeroed(bytes));
    bits.capacity = static_cast<uint32_t>(bytes);
  }
  bits.length = byte_count;
  bits.held = held;
  bits.bit_pos = 0;
}

void bits_hold_more(BitStream& bits, uint32_t held) {
  if (held <= bits.held) return;
  const std::size_t bytes = std::size_t{held} + BITS_READ_PADDING;
  if (bits.capacity < bytes) {
    // The old pointer is let go only after realloc succeeds, since a moved block has already been
    // freed.
    auto* p = static_cast<uint8_t*>(std::realloc(bits.data.get(), bytes));
    if (p == nullptr) throw std::bad_alloc();
    (void)bits.data.release();
    bits.data.reset(p);
    bits.capacity = static_cast<uint32_t>(bytes);
  }
  std::memset(bits.data.get() + bits.held, 0, bytes - bits.held);
  bits.held = held;
}

void bits_set_held(BitStream& bits, uint32_t held) {
  if (held >= bits.held) return;
  // Dropped bytes are zeroed, so the buffer past held stays zero.
  std::memset(bits.data.get() + held, 0, bits.held - held);
  bits.held = held;
}

void bits_reserve(BitStream& bits, uint64_t byte) {
  // put_bits stores 8 bytes at `byte`, so capacity must reach byte + 8.
  while (byte + 8 > bits.capacity) {
    // A payload beyond the limit could not be stated in a frame header; refusing it
    // here is the memory error, never a wrapped frame.
    uint64_t grown = uint64_t{bits.capacity} + BITS_GROWTH;
    if (grown > BITS_MAX_PAYLOAD_BITS / 8 + BITS_GROWTH) throw std::bad_alloc();
    if (grown > bits.limit) {
      // A step short of the limit still takes what fits.
      if (byte + 8 > bits.limit) throw BitsLimitReached();
      // With capacity 1000, a growth step of 1000 and a limit of 1500, byte 1400 still gets a
      // 1500-byte buffer.
      grown = bits.limit;
    }
    auto* p = static_cast<uint8_t*>(std::realloc(bits.data.get(), grown));
    if (p == nullptr) throw std::bad_alloc();
    (void)bits.data.release();
    bits.data.reset(p);
    std::memset(p + bits.capacity, 0, grown - bits.capacity);
    bits.capacity = static_cast<uint32_t>(grown);
  }
}

void put_bits(BitStream& bits, uint32_t value, unsigned n) {
  // This check comes before anything is written, so a refused write leaves the stream unchanged.
  if (bits.bit_pos + n > BITS_MAX_PAYLOAD_BITS) throw std::bad_alloc();
  const uint64_t b = bits.bit_pos / 8;
  const unsigned o = bits.bit_pos % 8;
  bits_reserve(bits, b);
  uint8_t* window = bits.data.get() + b;
  // The o bits already in the first byte are kept and the rest of the window is cleared. The
  // value's low n bits then go above them: o = 3 and n = 5 fill bits 3 to 7 of byte b.
  uint64_t w = load_le64(window) & low_mask64(o);
  w |= (uint64_t{value} & low_mask64(n)) << o;
  store_le64(window, w);
  bits.bit_pos += n;
}

int get_bits(BitStream& bits, uint32_t& out, unsigned n) {
  const uint64_t b = bits.bit_pos / 8;
  // A position equal to length is still allowed, and the bits it reads come back zero.
  if (b > bits.length) return 1;
  uint64_t w = 0;
  for (unsigned i = 0; i < 8; ++i) {
    // Bytes at or past held read as zero, so no read reaches beyond the held data.
    if (b + i < bits.held) w |= uint64_t{bits.data[b + i]} << (8 * i);
  }
  out = static_cast<uint32_t>((w >> (bits.bit_pos % 8)) & low_mask64(n));
  bits.bit_pos += n;
  return 0;
}

}  // namespace vizezu
