// Writes the fuzz targets' seed corpora: small generated WAV files of assorted shapes
// (corpus/wav), their compressed streams (corpus/decode) and round-trip inputs, a shape
// byte followed by PCM bytes (corpus/roundtrip).
//
//   vizezu_fuzz_seeds fuzz/corpus
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vizezu/vizezu.hpp"

using namespace vizezu;
namespace fs = std::filesystem;

namespace {

struct Shape {
  std::string name;
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;
  uint32_t per_channel;
  int kind;        // 0 tones, 1 noise, 2 silence with one loud sample, 3 full-scale square
  uint32_t extra;  // bytes of a trailing incomplete sample frame
};

// Sample i of channel k, in the sample range of bits.
int32_t sample(const Shape& s, uint32_t i, uint32_t k, uint32_t& noise) {
  const int32_t peak = s.bits == 8 ? 127 : 32767;
  switch (s.kind) {
    case 0:
      return static_cast<int32_t>(peak * 0.8 * std::sin(0.05 * (i + 1) * (k + 1) + k));
    case 1:
      noise = noise * 1664525u + 1013904223u;
      return static_cast<int32_t>(noise >> 16) % (peak + 1);
    case 2:
      return i == 150 ? peak / 8 : 0;
    default:
      return (i / 3 + k) % 2 ? peak : -peak - 1;
  }
}

std::vector<uint8_t> pcm(const Shape& s) {
  std::vector<uint8_t> out;
  uint32_t noise = 12345;
  for (uint32_t i = 0; i < s.per_channel; ++i) {
    for (uint32_t k = 0; k < s.channels; ++k) {
      const int32_t v = sample(s, i, k, noise);
      if (s.bits == 8) {
        out.push_back(static_cast<uint8_t>(v + 128));
      } else {
        testing::put_le(out, static_cast<uint16_t>(v), 2);
      }
    }
  }
  for (uint32_t i = 0; i < s.extra; ++i) out.push_back(static_cast<uint8_t>(0x11 * (i + 1)));
  return out;
}

void save(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vizezu_fuzz_seeds <corpus directory>\n");
    return 2;
  }
  const fs::path root = argv[1];
  const std::vector<Shape> shapes{
      {"mono8_100hz_tones", 1, 100, 8, 300, 0, 0},
      {"stereo16_100hz_tones", 2, 100, 16, 240, 0, 0},
      {"three8_8000hz_noise", 3, 8000, 8, 200, 1, 0},
      {"mono16_44100hz_spike", 1, 44100, 16, 300, 2, 0},
      {"eight16_3hz_square", 8, 3, 16, 20, 3, 0},
      {"stereo16_1hz_partial", 2, 1, 16, 30, 0, 3},
      {"mono8_empty", 1, 44100, 8, 0, 0, 0},
  };
  for (const Shape& s : shapes) {
    const std::vector<uint8_t> samples = pcm(s);
    std::vector<uint8_t> wav =
        testing::wave_header(s.channels, s.rate, s.bits, static_cast<uint32_t>(samples.size()));
    wav.insert(wav.end(), samples.begin(), samples.end());
    save(root / "wav", s.name + ".wav", wav);
    save(root / "decode", s.name + ".zaf", encode_memory(wav, fuzz::quiet_options()));
  }

  // Round trip: bit 0 of the shape byte picks 16 bits, bits 1-3 the channels less one,
  // bits 4-6 the rate, bit 7 the progress lines.
  const std::vector<std::pair<uint8_t, Shape>> trips{
      {0x00, {"mono8_1hz", 1, 1, 8, 64, 0, 0}},
      {0x33, {"stereo16_100hz", 2, 100, 16, 250, 0, 0}},
      {0xC7, {"four16_1000hz_noise", 4, 1000, 16, 100, 1, 1}},
      {0x6E, {"eight8_44100hz_square", 8, 44100, 8, 60, 3, 0}},
      {0x71, {"mono16_huge_rate_spike", 1, 0xFFFFFFFFu, 16, 200, 2, 0}},
  };
  for (const auto& [byte, s] : trips) {
    std::vector<uint8_t> input{byte};
    const std::vector<uint8_t> samples = pcm(s);
    input.insert(input.end(), samples.begin(), samples.end());
    save(root / "roundtrip", s.name, input);
  }
  return 0;
}
