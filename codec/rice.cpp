/*
 * Holds the adaptive Rice coder's plain kernel set and its entry points, which go through
 * kernels() to one kernel set's loops. It also holds the out-of-line helpers that the inlined
 * RiceWriter and RiceReader call on their rare paths (growing the buffer, decoding one code
 * carefully), and reference coders that move one bit per call.
 */
#include "codec/rice.h"

#include <algorithm>
#include <bit>

#include "codec/kernel_table.h"

namespace vizezu {

RiceBuffer rice_grow(BitStream& bits, uint8_t* at, std::size_t bytes) {
  // The position becomes an offset before bits_reserve, which can move the buffer, and is rebuilt
  // from the new data pointer afterwards.
  const auto byte = static_cast<uint64_t>(at - bits.data.get());
  bits_reserve(bits, byte + bytes - 8);
  return {bits.data.get() + byte, bits.data.get() + bits.capacity};
}

RiceCarefulResult rice_decode_careful(const BitStream& bits, uint64_t pos, unsigned m,
                                      uint32_t last_low) {
  const uint8_t* d = bits.data.get();
  const uint64_t length = bits.length;
  const uint64_t held = bits.held;
  uint32_t q = 0;
  for (;;) {
    const uint64_t b = pos >> 3;
    if (b > length) break;  // a failed read ends the run and consumes nothing
    if (b >= held) {        // bytes not held read as zero: the run's closing bit
      pos += 1;
      break;
    }
    const unsigned o = pos & 7;
    const uint64_t w = load_le64(d + b) >> o;
    const unsigned ones = static_cast<unsigned>(std::countr_one(w));
    const unsigned limit = 64 - o;
    // A run that reaches the load's last bit goes on from the next position: with o = 3 and 61
    // ones, q grows by 61 and the loop loads again.
    if (ones < limit) {
      q += ones;
      pos += ones + 1;
      break;
    }
    q += limit;
    pos += limit;
  }
  const uint64_t b = pos >> 3;
  // Past length the low part is not read and the previous last_low stands, as the reference
  // decoder's low does.
  if (b <= length) {
    const uint64_t w = b < held ? load_le64(d + b) >> (pos & 7) : 0;
    last_low = static_cast<uint32_t>(w & low_mask64(m));
    pos += m;
  }
  return {(q << m) + last_low, last_low, pos};
}

// The plain kernels; codec/rice_avx2.cpp builds the same loops for AVX2.

namespace plain {

void rice_encode(BitStream& bits, std::span<const int32_t> values) {
  rice_encode_loop(bits, values);
}

void rice_decode(BitStream& bits, std::span<int32_t> values) {
  rice_decode_loop(bits, values);
}

}  // namespace plain

void rice_encode(BitStream& bits, std::span<const int32_t> values) {
  // An empty span returns here, before the kernel's writer reserves room in the stream.
  if (values.empty()) return;
  kernels().rice_encode(bits, values);
}

void rice_decode(BitStream& bits, std::span<int32_t> values) {
  kernels().rice_decode(bits, values);
}

namespace reference {

void rice_encode(BitStream& bits, std::span<const int32_t> values) {
  int32_t k = RICE_INITIAL_K;
  int32_t sum = RICE_INITIAL_SUM;
  for (const int32_t v : values) {
    const uint32_t u = rice_map(v);
    // m comes from k before this value's adaptation, the only k the decoder knows when it reads
    // the value.
    const unsigned m = rice_low_bits(k);
    rice_adapt(k, sum, u, m);
    for (uint32_t q = u >> m; q > 0; --q) put_bits(bits, 1, 1);
    put_bits(bits, 0, 1);
    put_bits(bits, u & static_cast<uint32_t>(low_mask64(m)), m);
  }
}

void rice_decode(BitStream& bits, std::span<int32_t> values) {
  int32_t k = RICE_INITIAL_K;
  int32_t sum = RICE_INITIAL_SUM;
  uint32_t low = 0;
  for (int32_t& value : values) {
    const unsigned m = rice_low_bits(k);
    uint32_t q = 0;
    uint32_t bit = 0;
    while (get_bits(bits, bit, 1) == 0 && bit == 1) ++q;
    uint32_t part = 0;
    if (get_bits(bits, part, m) == 0) low = part;
    const uint32_t u = (q << m) + low;
    rice_adapt(k, sum, u, m);
    value = rice_unmap(u);
  }
}

}  // namespace reference

}  // namespace vizezu
