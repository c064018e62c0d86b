// The random part of an output's temporary name, shared by the host layers: each seeds
// the state its own way, once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vizezu {

// Six letters or digits from the state, which moves on with every call (splitmix64).
inline std::string temporary_suffix(uint64_t& state) {
  uint64_t z = state += 0x9E3779B97F4A7C15u;
  z = (z ^ z >> 30) * 0xBF58476D1CE4E5B9u;
  z = (z ^ z >> 27) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 6; ++i, z /= 62) suffix += ALPHABET[z % 62];
  return suffix;
}

// What a temporary's name adds to the output's: '.', ".vizezu-" and the suffix.
inline constexpr std::size_t TEMPORARY_EXTRA = 1 + 8 + 6;

}  // namespace vizezu
