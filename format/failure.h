// The ways a run can fail. A conversion throws ConversionError with one of them, the
// front end prints its message, naming the file the code concerns, and ends the process.
#pragma once

#include <exception>

namespace vizezu {

enum ErrorCode {
  ERR_UNKNOWN_COMMAND = 0,
  ERR_NOT_FOUND = 1,
  ERR_MKDIR = 2,
  ERR_OPEN = 3,
  ERR_FORMAT = 4,  // the input is not a file this program can convert
  ERR_WRITE = 5,   // the output could not be written
  ERR_READ = 6,    // the input could not be read, or ended early
  ERR_MEMORY = 7,
  ERR_SAME_OUTPUT = 8,      // two different inputs of a run would write one output
  ERR_OUTPUT_IS_INPUT = 9,  // an output would replace another input of the run
  ERR_MEMORY_LIMIT = 10,    // the memory limit the environment gives is no number of bytes
};

struct ConversionError : std::exception {
  explicit ConversionError(ErrorCode c) : code(c) {}
  const char* what() const noexcept override { return "conversion failed"; }
  ErrorCode code;
};

// Allocation failures travel as std::bad_alloc and end as ERR_MEMORY.

}  // namespace vizezu
