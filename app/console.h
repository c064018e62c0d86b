// Where the program's texts go: standard output, byte for byte.
#pragma once

#include <cstdio>
#include <string>

namespace vizezu::app {

std::FILE* console();

// The separator line: the box-drawing stroke 59 times and a line feed. The stroke is
// the byte 0xC4 of the console code page the texts were made for; on a terminal whose
// locale is UTF-8 it is U+2500, so that the line shows as a line.
std::string separator_line(bool utf8_terminal);

// Whether standard output is a terminal whose locale's character set is UTF-8 (on
// Windows: a console whose output code page is UTF-8).
bool console_is_utf8_terminal();

}  // namespace vizezu::app
