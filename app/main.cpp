#include <string>
#include <vector>

#include "cli.h"
#include "host.h"

namespace {

int start(std::vector<std::string>& args) {
  vizezu::app::install_signal_handlers();
  vizezu::app::return_freed_memory();
  return vizezu::app::run_cli(args);
}

}  // namespace

#ifdef _WIN32
// The narrow arguments would be in the ANSI code page, losing every name it cannot
// spell: the wide ones are taken and turned into UTF-8, which the program uses inside.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  try {
    for (int i = 1; i < argc; ++i) args.push_back(vizezu::app::utf8_from_wide(argv[i]));
  } catch (...) {
    return 1;
  }
  return start(args);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args;
  try {
    args.assign(argv + 1, argv + argc);
  } catch (...) {
    return 1;
  }
  return start(args);
}
#endif
