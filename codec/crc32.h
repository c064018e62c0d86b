// The CRC-32 of ISO-HDLC / IEEE 802.3 as the codec's kernels compute it: the register
// update over bytes (codec/kernel_table.h's crc32_update: plain in crc32.cpp, by
// carry-less multiplication in crc32_clmul.cpp), for format/crc32.h's checksums.
#pragma once

#include <cstdint>

namespace vizezu {

// The reflected polynomial.
inline constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;

// The 256 byte-at-a-time entries: entry i is i shifted right eight times, with the
// polynomial added after each shift that drops a one bit.
constexpr void crc32_fill_table(uint32_t table[256]) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ CRC32_POLYNOMIAL : c >> 1;
    table[i] = c;
  }
}

}  // namespace vizezu
