// The one way the program fails: a message on standard output naming the file
// concerned, then the end of the process with the code's exit status.
#pragma once

#include <string>

#include "vizezu/vizezu.hpp"

namespace vizezu::app {

enum ErrorCode {
  ERR_UNKNOWN_COMMAND = 0,
  ERR_NOT_FOUND = 1,
  ERR_MKDIR = 2,
  ERR_OPEN = 3,
  ERR_FORMAT = 4,  // the input is not a file this program can convert
  ERR_WRITE = 5,   // the output could not be written
  ERR_READ = 6,    // the input could not be read, or ended early
  ERR_MEMORY = 7,
  ERR_SAME_OUTPUT = 8,         // two different inputs of a run would write one output
  ERR_OUTPUT_IS_INPUT = 9,     // an output would replace another input of the run
  ERR_MEMORY_LIMIT = 10,       // the memory limit the environment gives is no size
  ERR_VERIFY = 11,             // a frame just coded did not decode back to its samples
  ERR_CHANGED = 12,            // another program wrote to the input while it was read
  ERR_REMOVE = 13,             // an input could not be removed (--delete-input)
  ERR_SEVERAL_TO_STDOUT = 14,  // more than one file listed for standard output
  ERR_TERMINAL_OUTPUT = 15,    // standard output, which would carry the output, is a terminal
};

// The code a conversion's failure is reported with.
ErrorCode error_code(Failure failure);

// Thrown by fail and caught by the entry, which returns the status from main: unwinding
// closes open files and removes unfinished outputs.
struct ExitRequest {
  int status;
};

// The message of a code with name in place of its "%s", and the reason, when there is
// one, in parentheses after the name.
std::string error_message(ErrorCode code, const std::string& name, const char* reason = nullptr);

// Prints the code's message.
void report_error(ErrorCode code, const std::string& name, const char* reason = nullptr);

// Prints the code's message and ends the run with exit status 1.
[[noreturn]] void fail(ErrorCode code, const std::string& name, const char* reason = nullptr);

}  // namespace vizezu::app
