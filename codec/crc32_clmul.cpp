// The CRC-32 register update by carry-less multiplication (PCLMULQDQ, with SSE4.1's
// lane extraction).
#include <cstddef>
#include <cstdint>

#include "codec/kernel_table.h"

#ifdef VIZEZU_X86_KERNELS
#include <immintrin.h>

namespace vizezu::clmul {

namespace {

// The same register update by carry-less multiplication, 64 bytes a round: four 128-bit
// lanes are each folded forward over 512 bits, then into one, which is reduced to 32
// bits (the folding constants are x^k mod P for the reflected polynomial, and the last
// step is a Barrett reduction). n is a multiple of 16, at least 64.
VIZEZU_TARGET_CLMUL inline __m128i load16(const uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

VIZEZU_TARGET_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

VIZEZU_TARGET_CLMUL uint32_t fold_bytes(uint32_t reg, const uint8_t* p, std::size_t n) {
  const __m128i fold4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i fold1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i fold32 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x1 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x2 = load16(p + 16), x3 = load16(p + 32), x4 = load16(p + 48);
  for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
    x1 = fold(x1, fold4, load16(p));
    x2 = fold(x2, fold4, load16(p + 16));
    x3 = fold(x3, fold4, load16(p + 32));
    x4 = fold(x4, fold4, load16(p + 48));
  }
  x1 = fold(fold(fold(x1, fold1, x2), fold1, x3), fold1, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = fold(x1, fold1, load16(p));
  // 128 bits to 64, 64 to 32, then the remainder.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, fold1, 0x10), _mm_srli_si128(x1, 8));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4),
                     _mm_clmulepi64_si128(_mm_and_si128(x1, low32), fold32, 0x00));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(t, x1), 1));
}

}  // namespace

VIZEZU_TARGET_CLMUL uint32_t crc32_update(uint32_t reg, const uint8_t* bytes, std::size_t length) {
  if (length >= 64) {
    const std::size_t bulk = length & ~std::size_t{15};
    reg = fold_bytes(reg, bytes, bulk);
    bytes += bulk;
    length -= bulk;
  }
  return plain::crc32_update(reg, bytes, length);
}

}  // namespace vizezu::clmul
#endif
