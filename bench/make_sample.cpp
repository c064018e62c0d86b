// Writes a short generated recording as a canonical 16-bit stereo WAV file: two voices
// of summed sines with envelopes and a little noise, the kind of signal the codec is
// made for. Usage: vizezu_sample FILE [SECONDS]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fixtures.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vizezu_sample FILE [SECONDS]\n");
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
  const uint32_t rate = 44100;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  const auto left = vizezu::testing::music_row(frames, rate, 32768, 1);
  const auto right = vizezu::testing::music_row(frames, rate * 1.01, 30000, 2);
  const auto wav =
      vizezu::testing::wave_file(2, rate, 16, vizezu::testing::interleave({left, right}));
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr || std::fwrite(wav.data(), 1, wav.size(), f) != wav.size() ||
      std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
