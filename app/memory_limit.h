// How much memory a conversion may hold: by default 1 GiB or a quarter of the physical
// memory, whichever is less; VIZEZU_MEMORY_LIMIT sets it for a run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vizezu::app {

inline constexpr const char* MEMORY_LIMIT_VARIABLE = "VIZEZU_MEMORY_LIMIT";

// The limit without the variable; physical is 0 when the host does not say.
uint64_t default_memory_limit(uint64_t physical);

// A size as the variable gives it: a whole number of bytes, or of KiB, MiB, GiB or TiB
// with the suffix K, M, G or T (either case, optionally followed by "iB" or "B").
// Nothing when the text is no such size or the bytes do not fit 64 bits.
std::optional<uint64_t> parse_size(const std::string& text);

// The limit for this run, from the variable when it is set; fails the run with
// ERR_MEMORY_LIMIT naming the text when it is no size.
uint64_t memory_limit();

}  // namespace vizezu::app
