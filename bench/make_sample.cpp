// Writes a short generated recording as a canonical 16-bit stereo WAV file: two voices
// of summed sines with envelopes and a little noise, the kind of signal the codec is
// made for. Usage: vizezu_sample FILE [SECONDS]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "format/wave.h"
#include "signals.h"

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
  std::vector<uint8_t> pcm(frames * 4);
  const int32_t* rows[] = {left.data(), right.data()};
  vizezu::join_samples(rows, 2, 2, static_cast<uint32_t>(frames), pcm.data());
  const auto header = vizezu::encode_wave_header(
      vizezu::make_wave_header(2, rate, 16, static_cast<uint32_t>(frames)));
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr || std::fwrite(header.data(), 1, header.size(), f) != header.size() ||
      std::fwrite(pcm.data(), 1, pcm.size(), f) != pcm.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
