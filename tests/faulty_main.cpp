// The program with a fault planted, for the tests: `vizezu_faulty [--change HOW FILE]
// PROGRAM [ARG...]` runs the command line in this process (PROGRAM, the real program's
// path, is skipped). Without --change, every payload of frame 1 is changed right after
// it is coded, as a wrong coder would leave it. With it, FILE is changed once the encoder
// has coded every frame, before it reads the bytes around the audio again, as another
// program writing to the input meanwhile would: HOW is "append" (8 KiB of zeros at the
// end), "header" (the byte at offset 40 changed, the file's size kept) or "audio" (the
// last byte changed). Built for the tests only: nothing in the program can do this.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/host.h"
#include "format/testing.h"

namespace {

void damage_frame_1(uint64_t frame, uint8_t* payload, uint32_t byte_count) {
  if (frame == 1 && byte_count > 4) payload[byte_count / 2] ^= 0x20;
}

std::string change_how;
std::string change_file;

// Changes one byte at `offset` from the start (negative: from the end).
void flip_byte(long offset) {
  std::FILE* f = std::fopen(change_file.c_str(), "r+b");
  if (f == nullptr) return;
  std::fseek(f, offset, offset < 0 ? SEEK_END : SEEK_SET);
  const int c = std::fgetc(f);
  std::fseek(f, offset, offset < 0 ? SEEK_END : SEEK_SET);
  std::fputc(c ^ 0x01, f);
  std::fclose(f);
}

void change_input() {
  if (change_how == "append") {
    std::FILE* f = std::fopen(change_file.c_str(), "ab");
    if (f == nullptr) return;
    const std::vector<char> zeros(8 << 10, 0);
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
  } else if (change_how == "header") {
    flip_byte(40);
  } else if (change_how == "audio") {
    flip_byte(-1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc >= 4 && std::strcmp(argv[1], "--change") == 0) {
    change_how = argv[2];
    change_file = argv[3];
    vizezu::set_reread_hook_for_testing(&change_input);
    first = 4;
  } else {
    vizezu::set_payload_hook_for_testing(&damage_frame_1);
  }
  if (argc < first + 1) return 125;
  vizezu::app::install_signal_handlers();
  std::vector<std::string> args(argv + first + 1, argv + argc);
  return vizezu::app::run_cli(args);
}
