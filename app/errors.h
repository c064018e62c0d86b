// The one way the program fails: a message on standard output naming the file
// concerned, then the end of the process with the code's exit status.
#pragma once

#include <string>

#include "format/failure.h"

namespace vizezu {

// Thrown by report_error and caught by the entry, which returns the status from main:
// unwinding closes open files, so what was written before stays written.
struct ExitRequest {
  int status;
};

// The message of a code with name in place of its "%s".
std::string error_message(ErrorCode code, const std::string& name);

// Prints the code's message. ERR_UNKNOWN_COMMAND returns to its caller; every other
// code ends the process with exit status 1.
void report_error(ErrorCode code, const std::string& name);
[[noreturn]] void fail(ErrorCode code, const std::string& name);

}  // namespace vizezu
