#include "console.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <langinfo.h>

#include <clocale>
#include <cstring>
#endif

namespace vizezu::app {

namespace {

bool on_standard_error = false;

}  // namespace

std::FILE* console() {
#ifdef _WIN32
  // Text mode would turn each "\n" into "\r\n": the texts are written byte for byte.
  static const bool binary =
      _setmode(_fileno(stdout), _O_BINARY) != -1 && _setmode(_fileno(stderr), _O_BINARY) != -1;
  (void)binary;
#endif
  return on_standard_error ? stderr : stdout;
}

void console_to_standard_error() {
  on_standard_error = true;
}

std::string separator_line(bool utf8) {
  std::string line;
  for (int i = 0; i < 59; ++i) line += utf8 ? "\xE2\x94\x80" : "\xC4";
  return line + "\n";
}

#ifdef _WIN32
bool console_is_utf8() {
  // A console shows the bytes in its output code page; a file or a pipe gets them as
  // they are.
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return false;
  return GetConsoleOutputCP() == CP_UTF8;
}
#else
bool console_is_utf8() {
  // Wherever the lines go, a terminal or a log file: under a UTF-8 locale the byte 0xC4
  // alone would be invalid text. Only the character set is looked up; everything else keeps the "C"
  // locale, so numbers print the same everywhere.
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  std::setlocale(LC_CTYPE, "");
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}
#endif

}  // namespace vizezu::app
