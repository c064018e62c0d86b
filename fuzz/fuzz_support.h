// What the fuzz targets share: quiet conversion settings, a check that stops the run on
// a broken property, and canonical WAV files built here byte by byte, independently of
// the code under test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vizezu/vizezu.hpp"

namespace vizezu::fuzz {

// One thread, nothing reported.
inline ConvertOptions quiet_options() {
  ConvertOptions o;
  o.threads = 1;
  return o;
}

// A property that does not hold is a finding: say which, and crash so that the fuzzer
// keeps the input.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

inline void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

inline void put_tag(std::vector<uint8_t>& out, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

// The canonical 44-byte header for data_size bytes of PCM; products modulo 2^32.
inline std::vector<uint8_t> wav_header(uint16_t channels, uint32_t rate, uint16_t bits,
                                       uint32_t data_size) {
  const uint32_t bytes = bits / 8;
  std::vector<uint8_t> h;
  h.reserve(44);
  put_tag(h, "RIFF");
  put32(h, data_size + 36);
  put_tag(h, "WAVE");
  put_tag(h, "fmt ");
  put32(h, 16);
  put16(h, 1);
  put16(h, channels);
  put32(h, rate);
  put32(h, rate * channels * bytes);
  put16(h, (channels * bytes) & 0xFFFF);
  put16(h, bits);
  put_tag(h, "data");
  put32(h, data_size);
  return h;
}

inline uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace vizezu::fuzz
