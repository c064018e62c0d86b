#include "format/crc32.h"

#include <array>

#include "codec/cpu.h"

#ifdef VIZEZU_X86_KERNELS
#include <immintrin.h>
#endif

namespace vizezu {

namespace {

constexpr uint32_t POLYNOMIAL = 0xEDB88320u;

constexpr void fill_table(uint32_t table[256]) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ POLYNOMIAL : c >> 1;
    table[i] = c;
  }
}

// Slice-by-8: table[j][i] is the CRC register after byte i followed by j zero bytes,
// so eight bytes are folded in with eight independent lookups.
using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr SliceTables make_slices() {
  SliceTables t{};
  uint32_t base[256] = {};
  fill_table(base);
  for (int i = 0; i < 256; ++i) t[0][i] = base[i];
  for (int j = 1; j < 8; ++j) {
    for (int i = 0; i < 256; ++i) t[j][i] = (t[j - 1][i] >> 8) ^ t[0][t[j - 1][i] & 0xFF];
  }
  return t;
}

constexpr SliceTables SLICES = make_slices();

uint32_t update(uint32_t reg, const uint8_t* p, std::size_t n) {
  const auto& t = SLICES;
  for (; n >= 8; n -= 8, p += 8) {
    const uint32_t lo =
        reg ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; --n, ++p) reg = (reg >> 8) ^ t[0][(reg ^ *p) & 0xFF];
  return reg;
}

#ifdef VIZEZU_X86_KERNELS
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

VIZEZU_TARGET_CLMUL uint32_t update_clmul(uint32_t reg, const uint8_t* p, std::size_t n) {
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
#endif

// The register's change over zero bytes is linear over GF(2): a 32x32 bit matrix,
// squared for each power of two of the length (as in the well-known CRC combination).
using Matrix = std::array<uint32_t, 32>;

uint32_t times(const Matrix& m, uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; v != 0; ++i, v >>= 1) {
    if (v & 1) r ^= m[i];
  }
  return r;
}

Matrix square(const Matrix& m) {
  Matrix r{};
  for (int i = 0; i < 32; ++i) r[i] = times(m, m[i]);
  return r;
}

}  // namespace

void crc32_init(uint32_t table[256]) {
  fill_table(table);
}

uint32_t crc32(const uint8_t* bytes, std::size_t length) {
  return crc32_extend(0, bytes, length);
}

uint32_t crc32_extend(uint32_t crc, const uint8_t* bytes, std::size_t length) {
  uint32_t reg = ~crc;
#ifdef VIZEZU_X86_KERNELS
  if (length >= 64 && cpu::use(cpu::Kernels::clmul)) {
    const std::size_t bulk = length & ~std::size_t{15};
    reg = update_clmul(reg, bytes, bulk);
    bytes += bulk;
    length -= bulk;
  }
#endif
  return ~update(reg, bytes, length);
}

namespace {

// x^(8 length) modulo the polynomial, as the matrix that takes a CRC register (without
// the preset and the final complement) past `length` zero bytes: squared for each power
// of two of the length.
Matrix shift_matrix(uint64_t length) {
  // One zero bit: shift right, adding the polynomial when a one drops out.
  Matrix step{};
  step[0] = POLYNOMIAL;
  for (int i = 1; i < 32; ++i) step[i] = 1u << (i - 1);
  Matrix power = square(square(square(step)));  // one zero byte
  Matrix result{};
  for (int i = 0; i < 32; ++i) result[i] = 1u << i;  // the identity
  for (; length != 0; length >>= 1) {
    if (length & 1) {
      Matrix next{};
      for (int i = 0; i < 32; ++i) next[i] = times(power, result[i]);
      result = next;
    }
    if (length > 1) power = square(power);
  }
  return result;
}

}  // namespace

uint32_t crc32_extend_zeros(uint32_t crc, uint64_t length) {
  // Nearly every payload is whole: no table to build then.
  if (length == 0) return crc;
  return ~times(shift_matrix(length), ~crc);
}

Crc32Combiner::Crc32Combiner(uint64_t length_b)
    : length_(length_b), shift_(shift_matrix(length_b)) {}

uint32_t Crc32Combiner::combine(uint32_t crc_a, uint32_t crc_b) const {
  // The CRC is affine in its input: the preset's and the complement's contributions of
  // A's shifted CRC and of B's cancel, leaving A's CRC times x^(8 length_b), plus B's.
  return times(shift_, crc_a) ^ crc_b;
}

}  // namespace vizezu
