/*
 * Works out the memory limit for a run. When the variable is set, its text is parsed into bytes.
 * Otherwise the default is derived from the physical memory the host reports. parse_size reads
 * leading digits, then an optional unit letter with an optional "b" or "ib" after it, and refuses
 * any number that would not fit 64 bits.
 */
#include "memory_limit.h"

#include <algorithm>
#include <cctype>

#include "errors.h"
#include "host.h"
#include "vizezu/vizezu.hpp"

namespace vizezu::app {

uint64_t default_memory_limit(uint64_t physical) {
  // A physical size of 0 skips the quarter; otherwise, with 16 GiB reported, the quarter is 4 GiB
  // and the smaller of it and DEFAULT_MEMORY_LIMIT wins.
  return physical == 0 ? DEFAULT_MEMORY_LIMIT : std::min(DEFAULT_MEMORY_LIMIT, physical / 4);
}

std::optional<uint64_t> parse_size(const std::string& text) {
  std::size_t i = 0;
  uint64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // value * 10 + digit fits only while value <= (UINT64_MAX - digit) / 10, so the check comes
    // before the multiply.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Text with no leading digit, such as "", "K" or " 5", is no size.
  if (i == 0) return std::nullopt;
  std::string unit = text.substr(i);
  std::transform(unit.begin(), unit.end(), unit.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The size check keeps a lone "b" from being stripped, so "5b" is refused rather than read as 5
  // bytes; "64MiB" becomes "m".
  if (unit.size() > 1 && (unit.ends_with("ib") || unit.ends_with("b"))) {
    unit.resize(unit.size() - (unit.ends_with("ib") ? 2 : 1));
  }
  static const std::string UNITS = "kmgt";
  unsigned shift = 0;
  if (unit.size() == 1 && UNITS.find(unit[0]) != std::string::npos) {
    // k gives a shift of 10, m 20, g 30 and t 40, so "64m" is 64 << 20.
    shift = 10 * static_cast<unsigned>(UNITS.find(unit[0]) + 1);
  } else if (!unit.empty()) {
    return std::nullopt;
  }
  // The value must fit in the bits the shift leaves: "16777216t" is 2^24 << 40, which is refused.
  if (shift != 0 && value > (UINT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

uint64_t memory_limit() {
  const std::optional<std::string> text = environment(MEMORY_LIMIT_VARIABLE);
  if (!text) return default_memory_limit(physical_memory());
  const std::optional<uint64_t> size = parse_size(*text);
  if (!size) fail(ERR_MEMORY_LIMIT, *text);
  return *size;
}

}  // namespace vizezu::app
