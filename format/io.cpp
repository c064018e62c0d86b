/*
 * Implements the byte sources and sinks. The base ByteSource and ByteSink give no seeking, no size
 * and no positioned access. FileSource seeks and reports a size only over a regular file, counting
 * positions from where the stream stood when it was wrapped. MemorySource and MemorySink do the
 * same over a span and a vector, with MemorySink offsets counted from start_.
 */
#include "vizezu/vizezu.hpp"

#include <algorithm>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>

namespace vizezu {

namespace {

// 64-bit positions in C streams, which std::fseek and std::ftell give only as long.
#ifdef _WIN32
int64_t tell(std::FILE* f) {
  return _ftelli64(f);
}
bool seek_to(std::FILE* f, int64_t at) {
  return _fseeki64(f, at, SEEK_SET) == 0;
}
// Yields a size only for a regular file. A pipe, terminal or device gives nullopt, which
// FileSource takes to mean it cannot seek.
std::optional<uint64_t> regular_file_size(std::FILE* f) {
  struct _stat64 st;
  if (_fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}
#else
int64_t tell(std::FILE* f) {
  return ftello(f);
}
bool seek_to(std::FILE* f, int64_t at) {
  return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
}
std::optional<uint64_t> regular_file_size(std::FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}
#endif

}  // namespace

bool ByteSource::seek(uint64_t) {
  return false;
}

std::optional<uint64_t> ByteSource::size() {
  return std::nullopt;
}

bool ByteSink::rewritable() const {
  return false;
}

std::size_t ByteSink::read_at(uint64_t, void*, std::size_t) {
  return 0;
}

std::size_t ByteSink::write_at(uint64_t, const void*, std::size_t) {
  return 0;
}

// Positions count from where the stream stands now. If the caller has already read 12 bytes,
// seek(0) goes back to file offset 12.
FileSource::FileSource(std::FILE* file) : file_(file) {
  // Only a regular file seeks reliably: a pipe fails, a device may pretend.
  if (regular_file_size(file)) start_ = tell(file);
}

bool FileSource::seek(uint64_t offset) {
  // A negative start_ means the stream cannot seek. The bound keeps start_ + offset within
  // int64_t: with start_ 12, any offset above INT64_MAX - 12 is refused.
  if (start_ < 0 || offset > static_cast<uint64_t>(INT64_MAX - start_)) return false;
  return seek_to(file_, start_ + static_cast<int64_t>(offset));
}

std::optional<uint64_t> FileSource::size() {
  if (start_ < 0) return std::nullopt;
  const std::optional<uint64_t> total = regular_file_size(file_);
  // A file that has shrunk below the starting point has no size.
  if (!total || *total < static_cast<uint64_t>(start_)) return std::nullopt;
  return *total - static_cast<uint64_t>(start_);
}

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
  // seek clamps at_ to the span's size, so this subtraction cannot wrap.
  const std::size_t n = std::min(size, bytes_.size() - at_);
  if (n != 0) std::memcpy(bytes, bytes_.data() + at_, n);
  at_ += n;
  return n;
}

bool MemorySource::seek(uint64_t offset) {
  // A seek past the end lands on the end and still succeeds, so the reads after it return 0.
  at_ = static_cast<std::size_t>(std::min<uint64_t>(offset, bytes_.size()));
  return true;
}

std::size_t MemorySink::write(const void* bytes, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  out_.insert(out_.end(), p, p + size);
  return size;
}

std::size_t MemorySink::read_at(uint64_t offset, void* bytes, std::size_t size) {
  // Offsets count from start_, so out_'s bytes before it are never read or overwritten.
  const std::size_t held = out_.size() - start_;
  if (offset > held) return 0;
  const std::size_t n = std::min<std::size_t>(size, held - static_cast<std::size_t>(offset));
  if (n != 0) std::memcpy(bytes, out_.data() + start_ + offset, n);
  return n;
}

std::size_t MemorySink::write_at(uint64_t offset, const void* bytes, std::size_t size) {
  if (size == 0) return 0;
  // Refuses a write whose end would pass max_size, so the sum below cannot overflow.
  if (offset > out_.max_size() - start_ - size) return 0;
  const std::size_t end = start_ + static_cast<std::size_t>(offset) + size;
  // A write past the current end grows out_ and zero-fills the gap.
  if (out_.size() < end) out_.resize(end);
  std::memcpy(out_.data() + start_ + offset, bytes, size);
  return size;
}

}  // namespace vizezu
