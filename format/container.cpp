/*
 * Picks the reader for an input file's container. The first CONTAINER_ID_SIZE bytes are read once
 * and offered to each container's test in table order. The first reader that accepts them gets
 * those bytes along with the source, which by then stands just past them.
 */
#include "format/container.h"

#include <array>
#include <span>

#include "format/aiff.h"
#include "format/convert.h"
#include "format/wav.h"

namespace vizezu {

namespace {

// The containers, each recognised by its first bytes and read by its own reader.
struct Container {
  bool (*recognises)(std::span<const uint8_t, CONTAINER_ID_SIZE> first);
  AudioLayout (*read)(ByteSource& in, std::span<const uint8_t, CONTAINER_ID_SIZE> first,
                      uint64_t head_limit, bool examine_after_audio);
};

constexpr Container CONTAINERS[] = {
    {&is_wav, &read_wav_layout},
    {&is_rf64, &read_rf64_layout},
    {&is_w64, &read_w64_layout},
    {&is_aiff, &read_aiff_layout},
};

}  // namespace

AudioLayout read_audio_layout(ByteSource& in, uint64_t head_limit, bool examine_after_audio) {
  std::array<uint8_t, CONTAINER_ID_SIZE> first;
  // A file shorter than the identifying bytes fails here with Failure::read, before any container
  // is tried.
  read_record(in, first.data(), first.size());
  // The first test that accepts the bytes wins, so order matters only where two tests could accept
  // the same bytes.
  for (const Container& c : CONTAINERS) {
    if (c.recognises(first)) return c.read(in, first, head_limit, examine_after_audio);
  }
  throw ConversionError(Failure::format, Reason::unknown_container);
}

}  // namespace vizezu
