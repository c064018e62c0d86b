#include <string>
#include <vector>

#include "app/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  try {
    args.assign(argv + 1, argv + argc);
  } catch (...) {
    return 1;
  }
  return vizezu::run_cli(args);
}
