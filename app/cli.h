// The program's entry: banner, command line, file list, then the batch.
#pragma once

#include <string>
#include <vector>

namespace vizezu::app {

inline constexpr const char* BANNER_TITLE = "ZAF lossless audio encoder/decoder, release 1.2a\n";
inline constexpr const char* VERSION_LINE = "vizezu: version 1.2a build 20020504\n\n";

// Runs the program on the arguments after the program's name and returns the exit
// status. Everything it prints goes to standard output.
int run_cli(const std::vector<std::string>& args);

// The usage text.
std::string usage_text(const std::string& separator);

}  // namespace vizezu::app
