// Where the program's texts go: standard output, byte for byte.
#pragma once

#include <cstdio>
#include <string>

namespace vizezu::app {

std::FILE* console();

// Sends the texts to standard error from now on: standard output carries a stream or a
// WAV file.
void console_to_standard_error();

// The separator line: the box-drawing stroke 59 times and a line feed. The stroke is
// the byte 0xC4 of the console code page the texts were made for; where the text is
// UTF-8 it is U+2500, so that the line shows as a line and a log stays valid text.
std::string separator_line(bool utf8);

// Whether the locale's character set is UTF-8, wherever standard output goes (on
// Windows: whether it is a console whose output code page is UTF-8).
bool console_is_utf8();

}  // namespace vizezu::app
