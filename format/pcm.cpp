#include "format/pcm.h"

#include <algorithm>

namespace vizezu {

namespace {

// First read size when the samples of a frame are read: larger frames are read in
// steps that double, each only once the previous one came back full.
constexpr std::size_t FIRST_READ = 1 << 20;

}  // namespace

uint32_t read_samples(ByteSource& in, uint32_t bytes_per_sample, uint32_t count,
                      std::vector<uint8_t>& raw) {
  const std::size_t wanted = std::size_t{count} * bytes_per_sample;
  std::size_t got = 0;
  std::size_t step = std::min(wanted, FIRST_READ);
  while (got < wanted) {
    const std::size_t target = std::min(wanted, got + step);
    if (raw.size() < target) {
      raw.reserve(target);  // exactly: the caller has charged this much
      raw.resize(target);
    }
    const std::size_t n = in.read(raw.data() + got, target - got);
    got += n;
    if (got < target) break;
    step = got;
  }
  raw.resize(got);
  const uint32_t items = static_cast<uint32_t>(got / bytes_per_sample);
  if (items == 0) throw ConversionError(Failure::read);
  return items;
}

uint32_t write_samples(ByteSink& out, uint32_t bytes_per_sample, std::span<const uint8_t> raw) {
  // Every sample or none: a write that stores part of them (a full disk, a file size
  // limit) fails the conversion there, rather than after the rest was decoded in vain.
  const std::size_t items = raw.size() / bytes_per_sample;
  if (items == 0 || out.write(raw.data(), items * bytes_per_sample) != items * bytes_per_sample) {
    throw ConversionError(Failure::write);
  }
  return static_cast<uint32_t>(items);
}

void reorder_samples(std::span<uint8_t> raw, uint32_t bps, SampleOrder order) {
  if (order == SampleOrder::wav) return;
  const std::size_t n = raw.size() / bps * bps;
  if (bps == 1) {
    for (std::size_t i = 0; i < n; ++i) raw[i] ^= 0x80;
  } else if (order == SampleOrder::big_endian) {
    for (std::size_t i = 0; i < n; i += bps) std::reverse(raw.data() + i, raw.data() + i + bps);
  }
}

}  // namespace vizezu
