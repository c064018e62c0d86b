// The program with a fault in its encoder, for the tests of verification: `vizezu_faulty
// PROGRAM [ARG...]` runs the command line in this process (PROGRAM, the real program's
// path, is skipped), with every payload of frame 1 changed right after it is coded, as a
// wrong coder would leave it. Built for the tests only: nothing in the program can do this.
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/host.h"
#include "format/testing.h"

namespace {

void damage_frame_1(uint64_t frame, uint8_t* payload, uint32_t byte_count) {
  if (frame == 1 && byte_count > 4) payload[byte_count / 2] ^= 0x20;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 125;
  vizezu::set_payload_hook_for_testing(&damage_frame_1);
  vizezu::install_signal_handlers();
  std::vector<std::string> args(argv + 2, argv + argc);
  return vizezu::run_cli(args);
}
