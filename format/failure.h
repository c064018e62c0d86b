// The ways a conversion fails. A converter throws ConversionError with the kind of
// failure and where it happened; allocation failures travel as std::bad_alloc.
#pragma once

#include <cstdint>
#include <exception>

namespace vizezu {

enum class Failure {
  read,    // the input could not be read, or ended early
  format,  // the input is not a file this program can convert
  write,   // the output could not be written
};

// The frame of a failure in a file's header or behind its last frame.
inline constexpr uint64_t NO_FRAME = UINT64_MAX;

struct ConversionError : std::exception {
  explicit ConversionError(Failure f) : failure(f) {}
  const char* what() const noexcept override;

  Failure failure;
  // The frame it concerns, counting from 0, or NO_FRAME.
  uint64_t frame = NO_FRAME;
  // Where the record that failed starts: in the input for read and format failures, in
  // the output for write failures.
  uint64_t offset = 0;
};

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
