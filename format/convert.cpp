/*
 * Turns short reads and writes into ConversionErrors for both converters, and reads a stream
 * header whose 64-bit sample count may follow its fixed part.
 */
#include "format/convert.h"

#include "format/failure.h"

namespace vizezu {

void read_record(ByteSource& in, void* bytes, std::size_t size) {
  if (in.read(bytes, size) != size) throw ConversionError(Failure::read);
}

void write_record(ByteSink& out, const void* bytes, std::size_t size) {
  if (out.write(bytes, size) != size) throw ConversionError(Failure::write);
}

StreamHeader read_stream_header(ByteSource& in, std::vector<uint8_t>& bytes) {
  bytes.assign(STREAM_HEADER_SIZE, 0);
  read_record(in, bytes.data(), STREAM_HEADER_SIZE);
  StreamHeader h = decode_stream_header(
      std::span<const uint8_t, STREAM_HEADER_SIZE>(bytes.data(), STREAM_HEADER_SIZE));
  // Only a version 2 header can announce the trailing count; the buffer then grows to its full
  // size, and the count is read behind the fixed bytes.
  const bool follows = stream_version(h) == 2 && h.samples_per_channel == STREAM_COUNT_FOLLOWS;
  if (follows) {
    bytes.resize(STREAM_HEADER_MAX_SIZE);
    read_record(in, bytes.data() + STREAM_HEADER_SIZE, STREAM_COUNT_SIZE);
    decode_stream_count(h, std::span<const uint8_t, STREAM_COUNT_SIZE>(
                               bytes.data() + STREAM_HEADER_SIZE, STREAM_COUNT_SIZE));
  }
  // The follows check refuses a count given in the other form than the one stream_count_follows
  // expects.
  if (!stream_header_acceptable(h) || follows != stream_count_follows(h)) {
    throw ConversionError(Failure::format);
  }
  return h;
}

}  // namespace vizezu
