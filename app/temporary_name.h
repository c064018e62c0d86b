// The names of outputs' temporaries, shared by the host layers:
// ".NAME.vizezu-PID-XXXXXX", NAME cut so that the whole fits in a directory entry, PID
// the writing process's id, so that a later run can tell a temporary whose writer is
// gone (killed, or its machine lost power) from one that is still being written, and six
// random letters or digits, which each host layer seeds its own way once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vizezu::app {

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

// What a temporary's name adds to the output's, at most: '.', ".vizezu-", a process id
// of up to ten digits, '-' and the suffix.
inline constexpr std::size_t TEMPORARY_EXTRA = 1 + 8 + 10 + 1 + 6;

// The part of the temporaries' names of an output named `target` that comes before the
// process id, in a directory whose names hold at most name_max units.
template <class String>
String temporary_prefix(const String& target, std::size_t name_max, const String& dot,
                        const String& marker) {
  return dot + target.substr(0, name_max - TEMPORARY_EXTRA) + marker;
}

// The process id in a temporary's name that starts with prefix: digits, '-' and six
// letters or digits, then the end; nothing for any other name.
template <class String>
std::optional<uint64_t> temporary_owner(const String& name, const String& prefix) {
  if (name.size() < prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  const std::size_t dash = name.size() - 7;
  if (name[dash] != '-' || dash == prefix.size() || dash - prefix.size() > 10) {
    return std::nullopt;
  }
  uint64_t pid = 0;
  for (std::size_t i = prefix.size(); i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    pid = pid * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  for (std::size_t i = dash + 1; i < name.size(); ++i) {
    const auto c = name[i];
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return std::nullopt;
  }
  return pid;
}

}  // namespace vizezu::app
