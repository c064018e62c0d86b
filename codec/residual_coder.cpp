/*
 * Writes and reads the adaptive residual code. Writer gathers codes in a 64-bit word and stores 32
 * bits at a time; Reader keeps 56 to 63 bits buffered and reads zeros past the held bytes. Both
 * sides take k from the running sum before a value and adapt the sum after it, so they stay in
 * step.
 */
#include "codec/residual_coder.h"

#include <algorithm>

namespace vizezu {

namespace {

// Bits gathered in a 64-bit word and stored a whole word at a time.
struct Writer {
  BitStream& bits;
  uint64_t acc = 0;
  unsigned fill = 0;

  // Rewinding to the byte boundary, with that byte's low o bits kept in acc, lets every store
  // write whole bytes without losing earlier bits.
  explicit Writer(BitStream& b) : bits(b) {
    // Continue the byte the stream's position is in.
    const unsigned o = b.bit_pos & 7;
    if (o != 0) {
      bits_reserve(b, b.bit_pos / 8);
      acc = b.data[b.bit_pos / 8] & ((1u << o) - 1);
      fill = o;
      b.bit_pos -= o;
    }
  }

  // n <= 32.
  void put(uint64_t value, unsigned n) {
    acc |= value << fill;
    fill += n;
    if (fill >= 32) {
      if (bits.bit_pos + 32 > BITS_MAX_PAYLOAD_BITS) throw std::bad_alloc();
      const uint64_t byte = bits.bit_pos / 8;
      bits_reserve(bits, byte);
      store_le64(bits.data.get() + byte, acc & 0xFFFFFFFFu);
      bits.bit_pos += 32;
      acc >>= 32;
      fill -= 32;
    }
  }

  void finish() {
    if (bits.bit_pos + fill > BITS_MAX_PAYLOAD_BITS) throw std::bad_alloc();
    const uint64_t byte = bits.bit_pos / 8;
    bits_reserve(bits, byte);
    store_le64(bits.data.get() + byte, acc);
    bits.bit_pos += fill;
  }
};

// Reads with a 64-bit buffer refilled to 56 bits or more; bytes past the payload's held
// bytes read as zero.
struct Reader {
  const uint8_t* data;
  uint64_t held;
  uint64_t byte;  // the next byte to join the buffer
  uint64_t buffer = 0;
  unsigned count = 0;  // 56 to 63 after a refill

  explicit Reader(const BitStream& b) : data(b.data.get()), held(b.held), byte(b.bit_pos / 8) {
    refill();
    skip(static_cast<unsigned>(b.bit_pos & 7));
  }

  void refill() {
    // Example: with count 10, byte moves on by 6 and count becomes 58. Bytes already partly held
    // are loaded again with the same bits.
    if (byte + 8 <= held) {
      buffer |= load_le64(data + byte) << count;
      byte += (63 - count) >> 3;
      count |= 56;
    } else {
      while (count < 56) {
        const uint64_t b = byte < held ? data[byte] : 0;
        buffer |= b << count;
        ++byte;
        count += 8;
      }
    }
  }

  uint32_t peek(unsigned n) const { return static_cast<uint32_t>(buffer & low_mask64(n)); }

  void skip(unsigned n) {
    // A shift by 64 is undefined in C++, hence the test.
    buffer = n == 64 ? 0 : buffer >> n;
    count -= n;
  }

  uint64_t position() const { return byte * 8 - count; }
};

}  // namespace

void residual_encode(BitStream& bits, std::span<const int32_t> values) {
  Writer w(bits);
  uint64_t sum = RESIDUAL_INITIAL_SUM;
  for (const int32_t v : values) {
    const uint32_t u = residual_map(v);
    // Example: the initial sum 4096 gives k = bit_width(128) = 8. v = -3 maps to u = 6, coded as
    // one 0 bit and 8 low bits, and the sum becomes 4096 + 6 - 256 = 3846.
    const unsigned k = residual_k(sum);
    sum = residual_adapt(sum, u);
    const uint32_t q = u >> k;
    if (q < RESIDUAL_ESCAPE_RUN) {
      w.put(low_mask64(q), q + 1);
      w.put(u & low_mask64(k), k);
    } else {
      // u is at least 20 << k here, so n is 1 to 32 and n - 1 fits the 5 bits.
      const auto n = static_cast<unsigned>(std::bit_width(u));
      w.put(low_mask64(RESIDUAL_ESCAPE_RUN), RESIDUAL_ESCAPE_RUN);
      w.put(n - 1, 5);
      w.put(u, n);
    }
  }
  w.finish();
}

void residual_decode(BitStream& bits, std::span<int32_t> values) {
  Reader r(bits);
  uint64_t sum = RESIDUAL_INITIAL_SUM;
  for (int32_t& v : values) {
    r.refill();
    const unsigned k = residual_k(sum);
    const auto q = static_cast<unsigned>(std::countr_one(r.buffer | (uint64_t{1} << 20)));
    uint32_t u;
    if (q < RESIDUAL_ESCAPE_RUN) {
      r.skip(q + 1);  // q + 1 + k <= 48 bits of the 56
      u = (q << k) | r.peek(k);
      r.skip(k);
    } else {
      r.skip(RESIDUAL_ESCAPE_RUN);
      const unsigned n = r.peek(5) + 1;
      r.skip(5);
      // After the 25 bits just skipped, as few as 31 may remain, fewer than a 32-bit value needs.
      r.refill();
      u = r.peek(n);
      r.skip(n);
    }
    sum = residual_adapt(sum, u);
    v = residual_unmap(u);
  }
  bits.bit_pos = r.position();
}

}  // namespace vizezu
