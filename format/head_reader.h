// Reading a file's header front to back, every byte of it, for the container readers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "format/convert.h"
#include "format/crc32.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {

// Reads the header region front to back, every byte of it (chunks that are skipped too),
// so that its CRC can tell whether it reads the same again; keeps its bytes when the
// source cannot seek.
class HeadReader {
 public:
  HeadReader(ByteSource& in, bool seekable, std::vector<uint8_t>& kept, uint64_t limit)
      : in_(in), seekable_(seekable), kept_(kept), limit_(limit) {}

  uint64_t position() const { return position_; }
  uint32_t crc() const { return crc_; }

  void read(void* bytes, std::size_t size) {
    read_record(in_, bytes, size);
    keep(bytes, size);
    crc_ = crc32_extend(crc_, static_cast<const uint8_t*>(bytes), size);
    position_ += size;
  }

  // Bytes the caller read from the source before.
  void take(const void* bytes, std::size_t size) {
    keep(bytes, size);
    crc_ = crc32_extend(crc_, static_cast<const uint8_t*>(bytes), size);
    position_ += size;
  }

  void skip(uint64_t size) {
    uint8_t buffer[4096];
    while (size > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, sizeof buffer));
      read(buffer, n);
      size -= n;
    }
  }

 private:
  void keep(const void* bytes, std::size_t size) {
    if (seekable_) return;
    if (size > limit_ - kept_.size()) throw std::bad_alloc();
    const auto* p = static_cast<const uint8_t*>(bytes);
    kept_.insert(kept_.end(), p, p + size);
  }

  ByteSource& in_;
  bool seekable_;
  std::vector<uint8_t>& kept_;
  uint64_t limit_;
  uint64_t position_ = 0;
  uint32_t crc_ = 0;
};

}  // namespace vizezu
