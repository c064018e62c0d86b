/*
 * Turns the program's error codes, and the failures a conversion reports, into messages on the
 * console, and ends a run by throwing an exception. Each code has a message split around the file
 * name it gives: error_message assembles it, report_error writes it to console(), and fail does
 * both and then throws ExitRequest{1} for the entry to catch. error_code picks the code a
 * conversion's Failure is reported with.
 */
#include "errors.h"

#include <cstdio>
#include <iterator>

#include "console.h"

namespace vizezu::app {

namespace {

// Each code's message around the name it gives, indexed by the code.
struct Message {
  const char* before;
  const char* after;
};

// Indexed by the ErrorCode value, so the entries must stay in the enum's order.
constexpr Message MESSAGES[] = {
    {"error: unknown command ", "\n\n"},
    {"error: file(s) not found ", "\n\n"},
    {"error: problem creating directory ", "\n"},
    {"error: can't open file ", "\n\n"},
    {"error: not compatible file format ", "\n\n"},
    {"\nerror: can't write to file ", "\n\n"},
    {"\nerror: can't read from file ", "\n\n"},
    {"\nerror: insufficient memory available\n\n", nullptr},  // names no file
    {"error: two inputs would write the same file ", "\n\n"},
    {"error: an output would replace another input ", "\n\n"},
    {"error: memory limit is not a size ", "\n\n"},
    {"\nerror: internal error, a frame does not decode back to its samples in ", "\n\n"},
    {"\nerror: file changed while being read ", "\n\n"},
    {"\nerror: can't remove file ", "\n\n"},
    {"error: standard output takes one file, not also ", "\n\n"},
    {"error: standard output is a terminal, no place for the output of ", "\n\n"},
};
// Adding a code without its message, or a message without its code, stops compilation; a
// reordering is not caught.
static_assert(std::size(MESSAGES) == ERR_TERMINAL_OUTPUT + 1);

}  // namespace

ErrorCode error_code(Failure failure) {
  switch (failure) {
    case Failure::read:
      return ERR_READ;
    case Failure::format:
      return ERR_FORMAT;
    case Failure::write:
      return ERR_WRITE;
    case Failure::verify:
      return ERR_VERIFY;
    case Failure::changed:
      return ERR_CHANGED;
  }
  // Reached only by a Failure value outside the listed cases.
  return ERR_FORMAT;
}

std::string error_message(ErrorCode code, const std::string& name, const char* reason) {
  const Message& m = MESSAGES[code];
  // A message with no after part (insufficient memory) prints alone, ignoring name and reason.
  if (m.after == nullptr) return m.before;
  // For example, ERR_OPEN with "a.wav" and reason "denied" gives "error: can't open file a.wav
  // (denied)" and two line feeds.
  return m.before + name + (reason != nullptr ? std::string(" (") + reason + ")" : "") + m.after;
}

void report_error(ErrorCode code, const std::string& name, const char* reason) {
  const std::string message = error_message(code, name, reason);
  // Written byte for byte to whichever stream console() gives, standard error once
  // console_to_standard_error has been called.
  std::fwrite(message.data(), 1, message.size(), console());
}

void fail(ErrorCode code, const std::string& name, const char* reason) {
  report_error(code, name, reason);
  // A refused file is a failure too: scripts must see every error in the status.
  throw ExitRequest{1};
}

}  // namespace vizezu::app
