// Turns a 16-bit PCM WAV file into a 24-bit one for measurements: every sample is
// multiplied by 256 and given triangular dither of one 24-bit step (-1, 0 or +1 with
// probabilities 1/4, 1/2, 1/4: the difference of two random bits), clamped to the 24-bit
// range. The bits come from a fixed-seed generator, so the same input always gives the
// same output. The output is a canonical 44-byte-header WAV file (format 1, 24 bits, the
// input's channels and rate).
// Usage: vizezu_make_24bit IN.wav OUT.wav
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// splitmix64: small, fast and good enough for dither bits.
class Dither {
 public:
  // -1, 0 or +1.
  int next() {
    // One 64-bit output gives 32 draws of two bits each.
    if (left_ == 0) {
      state_ += 0x9e3779b97f4a7c15ULL;
      uint64_t z = state_;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      bits_ = z ^ (z >> 31);
      left_ = 32;
    }
    // The first bit minus the second is +1 for 1,0, -1 for 0,1 and 0 when they are equal, which
    // gives the 1/4, 1/2, 1/4 shape.
    const int d = static_cast<int>(bits_ & 1) - static_cast<int>((bits_ >> 1) & 1);
    bits_ >>= 2;
    --left_;
    return d;
  }

 private:
  // The fixed seed is what makes the same input give the same output.
  uint64_t state_ = 0x5eed0f24b17d17e7ULL;
  uint64_t bits_ = 0;
  int left_ = 0;
};

uint32_t get16(const unsigned char* p) {
  return p[0] | p[1] << 8;
}
uint32_t get32(const unsigned char* p) {
  // The top byte is widened before its shift, so a byte of 0x80 or more does not land in an int's
  // sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8 & 0xff);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// Returns 1 so that main can return it as its exit status; usage errors return 2.
int fail(const char* path, const std::string& why) {
  std::fprintf(stderr, "vizezu_make_24bit: %s: %s\n", path, why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vizezu_make_24bit IN.wav OUT.wav\n");
    return 2;
  }
  const char* in_path = argv[1];
  const char* out_path = argv[2];
  std::ifstream in(in_path, std::ios::binary);
  if (!in) return fail(in_path, "cannot open it");
  in.seekg(0, std::ios::end);
  // The file size bounds the chunk walk and every chunk's size check.
  const auto file_size = static_cast<uint64_t>(in.tellg());
  in.seekg(0);

  unsigned char head[12];
  if (!in.read(reinterpret_cast<char*>(head), 12) ||
      std::string(reinterpret_cast<char*>(head), 4) != "RIFF" ||
      std::string(reinterpret_cast<char*>(head) + 8, 4) != "WAVE") {
    return fail(in_path, "not a RIFF/WAVE file");
  }

  // Walk the chunks: a fmt chunk and a data chunk, in either order, others skipped.
  bool have_fmt = false, have_data = false;
  uint32_t channels = 0, rate = 0;
  uint64_t data_at = 0, data_size = 0;
  // A trailing partial chunk header of fewer than 8 bytes ends the walk.
  for (uint64_t at = 12; at + 8 <= file_size;) {
    unsigned char chunk[8];
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(chunk), 8))
      return fail(in_path, "cannot read a chunk header");
    const std::string id(reinterpret_cast<char*>(chunk), 4);
    const uint64_t size = get32(chunk + 4);
    // The sum is 64-bit, so a size near 4 GiB cannot wrap past the check.
    if (at + 8 + size > file_size) {
      return fail(in_path, "chunk '" + id + "' runs past the end of the file");
    }
    if (id == "fmt ") {
      if (size < 16) return fail(in_path, "fmt chunk shorter than 16 bytes");
      // At most 40 bytes are read, enough for an extensible header; a 16-byte chunk leaves the
      // rest zero.
      unsigned char fmt[40] = {};
      if (!in.read(reinterpret_cast<char*>(fmt), std::min<uint64_t>(size, sizeof fmt))) {
        return fail(in_path, "cannot read the fmt chunk");
      }
      uint32_t format = get16(fmt);
      // An extensible header names its format in the first two bytes of its subformat.
      if (format == 0xfffe && size >= 40 && get16(fmt + 16) >= 22) format = get16(fmt + 24);
      if (format != 1) return fail(in_path, "not PCM (format " + std::to_string(format) + ")");
      channels = get16(fmt + 2);
      rate = get32(fmt + 4);
      const uint32_t bits = get16(fmt + 14);
      if (bits != 16) return fail(in_path, std::to_string(bits) + "-bit samples, not 16-bit");
      if (channels == 0) return fail(in_path, "no channels");
      if (rate == 0) return fail(in_path, "sample rate 0");
      have_fmt = true;
    } else if (id == "data" && !have_data) {
      data_at = at + 8;
      data_size = size;
      have_data = true;
    }
    // Chunks are padded to an even length: a 17-byte chunk at offset 12 puts the next one at 12 +
    // 8 + 17 + 1 = 38.
    at += 8 + size + (size & 1);
  }
  if (!have_fmt) return fail(in_path, "no fmt chunk");
  if (!have_data) return fail(in_path, "no data chunk");
  // A frame is 2 bytes per channel, so stereo data must be a multiple of 4 bytes.
  if (data_size % (2 * channels) != 0) {
    return fail(in_path, "data is not a whole number of sample frames");
  }
  // Every 2 input bytes become 3: 4 bytes of stereo become 6.
  const uint64_t out_data = data_size / 2 * 3;
  // With an odd channel count and an odd number of frames, the data is odd and needs a pad byte.
  const uint64_t pad = out_data & 1;
  // 36 counts "WAVE", the 24-byte fmt chunk and the data chunk's 8-byte header.
  if (36 + out_data + pad > 0xffffffffULL) return fail(in_path, "too long for a 24-bit WAV file");
  if (static_cast<uint64_t>(rate) * channels * 3 > 0xffffffffULL) {
    return fail(in_path, "too many bytes per second for a WAV header");
  }

  std::string header = "RIFF";
  put32(header, static_cast<uint32_t>(36 + out_data + pad));
  header += "WAVEfmt ";
  put32(header, 16);
  put16(header, 1);
  put16(header, channels);
  put32(header, rate);
  put32(header, rate * channels * 3);
  put16(header, channels * 3);
  put16(header, 24);
  header += "data";
  put32(header, static_cast<uint32_t>(out_data));

  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(out_path, "cannot create it");
  out.write(header.data(), static_cast<std::streamsize>(header.size()));

  Dither dither;
  in.seekg(static_cast<std::streamoff>(data_at));
  // The 64 KiB block holds whole 16-bit samples, and wide holds their 24-bit form.
  std::vector<char> block(1 << 16);
  std::vector<char> wide(block.size() / 2 * 3);
  for (uint64_t left = data_size; left > 0;) {
    // Only the last block can be short, and it stays even because data_size is a multiple of 2 *
    // channels.
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(left, block.size()));
    if (!in.read(block.data(), static_cast<std::streamsize>(n))) {
      out.close();
      // A partial output is removed, not left behind.
      std::remove(out_path);
      return fail(in_path, "cannot read the samples");
    }
    for (std::size_t i = 0; i < n / 2; ++i) {
      // The cast to int16_t gives the sample its sign.
      const auto sample =
          static_cast<int16_t>(get16(reinterpret_cast<unsigned char*>(&block[2 * i])));
      // 32767 * 256 + 1 = 8388353 stays in range, while -32768 * 256 - 1 is clamped to -8388608:
      // only the lowest samples meet the clamp.
      const int32_t v = std::clamp(sample * 256 + dither.next(), -8388608, 8388607);
      const auto u = static_cast<uint32_t>(v);
      wide[3 * i] = static_cast<char>(u & 0xff);
      wide[3 * i + 1] = static_cast<char>(u >> 8 & 0xff);
      wide[3 * i + 2] = static_cast<char>(u >> 16 & 0xff);
    }
    out.write(wide.data(), static_cast<std::streamsize>(n / 2 * 3));
    left -= n;
  }
  // The pad byte follows the data and is not counted in the data chunk's size.
  if (pad) out.put('\0');
  out.close();
  // Stream errors stay set, so this catches a failed write from any earlier step as well as the
  // flush on close.
  if (!out) {
    std::remove(out_path);
    return fail(out_path, "cannot write it");
  }
  return 0;
}
