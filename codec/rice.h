// Adaptive Rice code: one channel's residuals to bits and back, with a parameter that
// follows the residuals' magnitude through a running sum, so nothing is stored beside
// the codes.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "codec/bitstream.h"

namespace vizezu {

inline constexpr int32_t RICE_INITIAL_K = 10;
inline constexpr int32_t RICE_INITIAL_SUM = 16384;

// Residual to code value: 0, 1, -1, 2, -2 .. become 0, 1, 2, 3, 4 .. Both directions
// are written without branches: the sign of a residual is as good as random.
inline uint32_t rice_map(int32_t v) {
  // 2v - 1 for v > 0; for v <= 0, -2v, which is the complement of 2v - 1.
  const uint32_t non_positive = 0u - static_cast<uint32_t>(v <= 0);
  return (2 * static_cast<uint32_t>(v) - 1) ^ non_positive;
}

// The inverse, in unsigned arithmetic so that every 32-bit u has a value (0xFFFFFFFF
// gives 0): (u + 1) / 2 for an odd u, -(u / 2) for an even one.
inline int32_t rice_unmap(uint32_t u) {
  const uint32_t half = (u + 1) >> 1;
  const uint32_t even = (u & 1) - 1;
  return static_cast<int32_t>((half ^ even) - even);
}

// Number of low bits in a code, from the parameter before the value.
inline unsigned rice_low_bits(int32_t k) {
  return k > 0 ? static_cast<unsigned>(k - 1) : 0;
}

// One adaptation step after a value. The sum is a wrapping 32-bit value; the thresholds
// are compared with it exactly, so k never exceeds 27.
inline void rice_adapt(int32_t& k, int32_t& sum, uint32_t u, unsigned m) {
  sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + u - static_cast<uint32_t>(sum >> 4));
  // Without branches: whether k moves is as good as random from value to value.
  const int64_t s = sum;
  const int32_t down = (k > 0) & (s < (int64_t{1} << (m + 4)));
  const int32_t up = (down ^ 1) & (s > (int64_t{1} << (m + 5)));
  k += up - down;
}

// rice_adapt as the fused loops keep it: besides k, its number of low bits m and the
// sum, the band of sums that leave k where it is, so that a step is the sum's update and
// one comparison. On audio k moves seldom, and then the band is found again.
struct RiceParameter {
  int32_t k = RICE_INITIAL_K;
  unsigned m = rice_low_bits(RICE_INITIAL_K);
  int32_t sum = RICE_INITIAL_SUM;
  // The sums that keep k, lowest + 0 .. lowest + width in 64-bit unsigned arithmetic:
  // 16 << m .. 32 << m, and for k = 0 every sum up to 32 (the lowest is -2^63).
  uint64_t lowest = uint64_t{16} << rice_low_bits(RICE_INITIAL_K);
  uint64_t width = uint64_t{16} << rice_low_bits(RICE_INITIAL_K);

  // Returns whether k moved.
  [[gnu::always_inline]] bool step(uint32_t u) {
    sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + u - static_cast<uint32_t>(sum >> 4));
    if (static_cast<uint64_t>(int64_t{sum}) - lowest > width) [[unlikely]] {
      move();
      return true;
    }
    return false;
  }

  // k one up (the sum passed the band) or one down (it fell below).
  void move() {
    k += int64_t{sum} > static_cast<int64_t>(lowest + width) ? 1 : -1;
    set_band();
  }

  // m and the band for k.
  void set_band() {
    m = rice_low_bits(k);
    lowest = k > 0 ? uint64_t{16} << m : uint64_t{1} << 63;
    width = (uint64_t{32} << m) - lowest;
  }
};

// One code decoded the slow, exact way: near or past the end of the payload, or a run
// of one-bits too long for the fast path. Takes and returns the reader's position and
// the low part of its last successful read by value, so that the loops calling it keep
// their state in registers.
struct RiceCarefulResult {
  uint32_t u;
  uint32_t last_low;
  uint64_t pos;
};
RiceCarefulResult rice_decode_careful(const BitStream& bits, uint64_t pos, unsigned m,
                                      uint32_t last_low);

// Reads one channel's codes one at a time; inlined into the loops that consume them,
// which keep a copy of it in registers. The next bits wait in a 64-bit buffer, topped up
// before every code with the eight bytes that follow it, whose address is known one code
// ahead: the step from code to code is then a count of ones and a shift, with no load
// between them. Its common case is a code whose run of one-bits and low part fit in 56
// bits while eight held bytes follow the buffer; every other code is read the careful
// way, which gives exactly what the common case would, and the buffer starts again
// after it.
struct RiceReader {
  const BitStream* bits;
  const uint8_t* data;
  const uint8_t* stop;      // the buffer is topped up from bytes before this one only
  const uint8_t* at;        // the first byte not wholly in the buffer
  uint64_t buffer;          // the bits from the read position on, lowest first
  uint64_t count;           // how many of them are valid: the position is 8 (at - data) - count
  RiceParameter parameter;  // its m is the number of low bits of the next code
  // The common case takes runs of one-bits shorter than this: 56 - m.
  unsigned longest_run = 56 - RiceParameter{}.m;
  uint32_t last_low = 0;

  explicit RiceReader(const BitStream& b)
      : bits(&b), data(b.data.get()), stop(data + (b.held >= 8 ? b.held - 7 : 0)) {
    restart(b.bit_pos);
  }

  // The position after the codes read so far.
  [[gnu::always_inline]] uint64_t position() const {
    return 8 * static_cast<uint64_t>(at - data) - count;
  }

  // Empties the buffer and fills it from `pos` when eight held bytes follow its byte;
  // otherwise leaves it empty at `pos`, at no further than the held bytes' end and count
  // wrapping to what gives pos, so that every later code goes the careful way.
  [[gnu::always_inline]] void restart(uint64_t pos) {
    const uint64_t byte = pos >> 3;
    if (byte < static_cast<uint64_t>(stop - data)) {
      const unsigned o = pos & 7;
      buffer = load_le64(data + byte) >> o;
      at = data + byte + 7;
      count = 56 - o;
    } else {
      const uint64_t held = bits->held;
      at = data + std::min(byte, held);
      buffer = 0;
      count = 8 * std::min(byte, held) - pos;
    }
  }

  [[gnu::always_inline]] int32_t next() { return read<false>(); }

  // The next value negated, which takes fewer instructions than the value: for the code
  // values of the common case, below 2^31, (u >> 1) ^ -(u & 1) is -rice_unmap(u).
  [[gnu::always_inline]] int32_t next_negated() { return read<true>(); }

  template <bool NEGATED>
  [[gnu::always_inline]] int32_t read() {
    uint32_t u;
    int32_t value;
    unsigned q = 64;
    if (at < stop) [[likely]] {
      // Whole bytes join the buffer until it holds 56 to 63 bits; the bytes it already
      // had a part of are read again, with the same bits. count is below 64 here, so
      // 63 - count is 63 ^ count.
      buffer |= load_le64(at) << count;
      at += (count ^ 63) >> 3;
      count |= 56;
      q = static_cast<unsigned>(std::countr_one(buffer));
    }
    // m is at most 26 (k at most 27); the code is in the buffer when q + m < 56.
    const unsigned m = parameter.m;
    if (q < longest_run) [[likely]] {
      const uint32_t low = static_cast<uint32_t>(buffer >> q >> 1) & ((1u << m) - 1);
      last_low = low;
      u = (q << m) + low;
      buffer >>= q + 1 + m;
      count -= q + 1 + m;
      value = NEGATED ? static_cast<int32_t>((u >> 1) ^ (0u - (u & 1))) : rice_unmap(u);
    } else {
      const RiceCarefulResult r = rice_decode_careful(*bits, position(), m, last_low);
      u = r.u;
      last_low = r.last_low;
      restart(r.pos);
      value = rice_unmap(u);
      if (NEGATED) value = static_cast<int32_t>(0u - static_cast<uint32_t>(value));
    }
    if (parameter.step(u)) [[unlikely]]
      longest_run = 56 - parameter.m;
    return value;
  }
};

// Makes room for `bytes` bytes (at least 8) at `at`, a position in the writing stream's
// buffer, moving the buffer as bits_reserve does; returns the position and the buffer's
// end after the move.
struct RiceBuffer {
  uint8_t* at;
  uint8_t* end;
};
RiceBuffer rice_grow(BitStream& bits, uint8_t* at, std::size_t bytes);

// Writes one channel's codes one at a time; inlined into the loops that produce the
// values, which keep a copy of it in registers. After every code the pending bits,
// fewer than eight, sit at the bottom of acc: each code stores the whole 64-bit word and
// moves on by the bytes it completed, so no branch depends on the code lengths.
struct RiceWriter {
  // Codes of up to 56 bits are written with one store and no test of the room left:
  // reserve() makes room for BLOCK such codes at once, and a longer code makes room for
  // itself and then again for a whole block.
  static constexpr unsigned MAX_PUT = 56;
  static constexpr std::size_t BLOCK = 1024;

  BitStream* bits;
  uint8_t* at;   // the byte where acc's lowest bit belongs
  uint8_t* end;  // the end of the stream's buffer
  uint64_t acc;
  unsigned fill;
  RiceParameter parameter;
  int32_t smallest = 0;  // the smallest value put

  // Whether a value was INT32_MIN: its code value, -2 x -2^31, wraps to 0, the code of
  // 0, so the code does not give it back. Only residuals of predictions that wrapped can
  // be that value.
  bool lost() const { return smallest == INT32_MIN; }

  // Starts at the stream's current position.
  explicit RiceWriter(BitStream& b) : bits(&b), fill(b.bit_pos % 8) {
    const uint64_t byte = b.bit_pos / 8;
    bits_reserve(b, byte);
    at = b.data.get() + byte;
    end = b.data.get() + b.capacity;
    acc = *at & low_mask64(fill);
  }

  // Makes room for the next BLOCK codes of up to MAX_PUT bits.
  [[gnu::always_inline]] void reserve() { make_room(8 * BLOCK + 8); }

  [[gnu::always_inline]] void put(int32_t v) {
    smallest = std::min(smallest, v);
    const uint32_t u = rice_map(v);
    const unsigned m = parameter.m;  // at most 26
    parameter.step(u);
    uint32_t q = u >> m;
    const uint64_t low = u & ((1u << m) - 1);
    if (q + 1 + m <= MAX_PUT) [[likely]] {
      put_bits(((uint64_t{1} << q) - 1) | (low << (q + 1)), q + 1 + m);
    } else {  // a code too long for one word: its run of one-bits in pieces
      for (; q >= 32; q -= 32) {
        make_room(8);
        put_bits(0xFFFFFFFFu, 32);
      }
      make_room(16);
      put_bits(low_mask64(q), q + 1);
      put_bits(low, m);
      reserve();
    }
  }

  // n <= MAX_PUT and value < 2^n; at least 8 bytes of room.
  [[gnu::always_inline]] void put_bits(uint64_t value, unsigned n) {
    acc |= value << fill;
    fill += n;
    store_le64(at, acc);
    at += fill >> 3;
    acc >>= fill & ~7u;
    fill &= 7;
  }

  [[gnu::always_inline]] void make_room(std::size_t bytes) {
    if (static_cast<std::size_t>(end - at) < bytes) [[unlikely]] {
      // By value, so that the writer itself never has its address taken.
      const RiceBuffer grown = rice_grow(*bits, at, bytes);
      at = grown.at;
      end = grown.end;
    }
  }

  // Leaves the stream's position after the last code. Throws std::bad_alloc when the
  // payload has grown past what a frame can state.
  void finish() {
    const uint64_t stop = static_cast<uint64_t>(at - bits->data.get()) * 8 + fill;
    if (stop > BITS_MAX_PAYLOAD_BITS) throw std::bad_alloc();
    bits->bit_pos = stop;
  }
};

// The coders' loops over a span of values, which each kernel set's rice_encode and
// rice_decode inline (codec/rice.cpp, codec/rice_avx2.cpp).
[[gnu::always_inline]] inline void rice_encode_loop(BitStream& bits,
                                                    std::span<const int32_t> values) {
  RiceWriter writer(bits);
  for (std::size_t start = 0; start < values.size(); start += RiceWriter::BLOCK) {
    writer.reserve();
    for (const int32_t v :
         values.subspan(start, std::min(RiceWriter::BLOCK, values.size() - start))) {
      writer.put(v);
    }
  }
  writer.finish();
}

[[gnu::always_inline]] inline void rice_decode_loop(BitStream& bits, std::span<int32_t> values) {
  RiceReader reader(bits);
  for (int32_t& value : values) value = reader.next();
  bits.bit_pos = reader.position();
}

// Appends the codes of values at the stream's current position.
void rice_encode(BitStream& bits, std::span<const int32_t> values);

// Reads values.size() codes from the stream's current position into values. Past the
// end of the payload it goes on with the values the stream's end rules give.
void rice_decode(BitStream& bits, std::span<int32_t> values);

namespace reference {
// The same codes written and read one bit per call through put_bits and get_bits: the
// plain version that the fast ones are tested against.
void rice_encode(BitStream& bits, std::span<const int32_t> values);
void rice_decode(BitStream& bits, std::span<int32_t> values);
}  // namespace reference

}  // namespace vizezu
