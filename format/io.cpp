#include "vizezu/vizezu.hpp"

#include <algorithm>
#include <cstring>

namespace vizezu {

std::size_t FileSource::read(void* bytes, std::size_t size) {
  return size == 0 ? 0 : std::fread(bytes, 1, size, file_);
}

bool FileSource::failed() const {
  return std::ferror(file_) != 0;
}

std::size_t FileSink::write(const void* bytes, std::size_t size) {
  return size == 0 ? 0 : std::fwrite(bytes, 1, size, file_);
}

std::size_t MemorySource::read(void* bytes, std::size_t size) {
  const std::size_t n = std::min(size, bytes_.size() - at_);
  if (n != 0) std::memcpy(bytes, bytes_.data() + at_, n);
  at_ += n;
  return n;
}

std::size_t MemorySink::write(const void* bytes, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  out_.insert(out_.end(), p, p + size);
  return size;
}

}  // namespace vizezu
