#include <string>
#include <vector>

#include "app/cli.h"
#include "app/host.h"

int main(int argc, char** argv) {
  vizezu::install_signal_handlers();
  vizezu::return_freed_memory();
  std::vector<std::string> args;
  try {
    args.assign(argv + 1, argv + argc);
  } catch (...) {
    return 1;
  }
  return vizezu::run_cli(args);
}
