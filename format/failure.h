// Where a conversion's failure happened: the converters give each error thrown while a
// record is read, coded or written the frame and offset of that record.
#pragma once

#include <cstdint>

#include "vizezu/vizezu.hpp"

namespace vizezu {

// Runs f; a ConversionError it throws leaves with the frame and offset given here.
template <class F>
decltype(auto) at_record(uint64_t frame, uint64_t offset, F&& f) {
  try {
    return f();
  } catch (ConversionError& e) {
    e.frame = frame;
    e.offset = offset;
    throw;
  }
}

}  // namespace vizezu
