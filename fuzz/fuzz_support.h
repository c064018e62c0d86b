// What the fuzz targets share beside the tests' fixtures (fixtures.h: WAV files built byte
// by byte, independently of the code under test, and the frame walker): quiet
// conversion settings, and a check that stops the run on a broken property.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fixtures.h"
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

}  // namespace vizezu::fuzz
