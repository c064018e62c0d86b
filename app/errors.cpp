#include "app/errors.h"

#include <cstdio>

#include "app/console.h"

namespace vizezu {

std::string error_message(ErrorCode code, const std::string& name) {
  switch (code) {
    case ERR_UNKNOWN_COMMAND:
      return "error: unknown command " + name + "\n\n";
    case ERR_NOT_FOUND:
      return "error: file(s) not found " + name + "\n\n";
    case ERR_MKDIR:
      return "error: problem creating directory " + name + "\n";
    case ERR_OPEN:
      return "error: can't open file " + name + "\n\n";
    case ERR_FORMAT:
      return "error: not compatible file format " + name + "\n\n";
    case ERR_WRITE:
      return "\nerror: can't write to file " + name + "\n\n";
    case ERR_READ:
      return "\nerror: can't read from file " + name + "\n\n";
    case ERR_MEMORY:
      return "\nerror: insufficient memory available\n\n";
    case ERR_SAME_OUTPUT:
      return "error: two inputs would write the same file " + name + "\n\n";
    case ERR_OUTPUT_IS_INPUT:
      return "error: an output would replace another input " + name + "\n\n";
    case ERR_MEMORY_LIMIT:
      return "error: memory limit is not a size " + name + "\n\n";
  }
  return "error\n";
}

void report_error(ErrorCode code, const std::string& name) {
  const std::string message = error_message(code, name);
  std::fwrite(message.data(), 1, message.size(), console());
  // A refused file is a failure too: scripts must see every error in the status.
  if (code != ERR_UNKNOWN_COMMAND) throw ExitRequest{1};
}

void fail(ErrorCode code, const std::string& name) {
  report_error(code, name);
  throw ExitRequest{1};
}

}  // namespace vizezu
