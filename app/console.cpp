#include "app/console.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>

namespace vizezu {

std::FILE* console() {
  return stdout;
}

std::string separator_line(bool utf8_terminal) {
  std::string line;
  for (int i = 0; i < 59; ++i) line += utf8_terminal ? "\xE2\x94\x80" : "\xC4";
  return line + "\n";
}

bool console_is_utf8_terminal() {
  if (!isatty(STDOUT_FILENO)) return false;
  // Only the character set is looked up; everything else keeps the "C" locale, so
  // numbers print the same everywhere.
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  std::setlocale(LC_CTYPE, "");
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

}  // namespace vizezu
