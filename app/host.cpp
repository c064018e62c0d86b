// The parts of the host layer that are the same on every system.
#include "host.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace vizezu::app {

bool has_wildcards(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

// find_first collects every match at once and sets next to 1, so each call only hands out the next
// one.
bool find_next(FindHandle& handle, FindRecord& record) {
  if (handle.next >= handle.matches.size()) return false;
  record = handle.matches[handle.next++];
  return true;
}

void find_close(std::unique_ptr<FindHandle>& handle) {
  handle.reset();
}

namespace {

bool seek_stream(std::FILE* f, uint64_t offset) {
  // A larger offset cannot be given as the signed offset the seek takes, so it is refused instead
  // of becoming negative.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
#ifdef _WIN32
  return _fseeki64(f, static_cast<int64_t>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

// A seek between writing and reading an update stream is what C asks for; each transfer
// starts with one.
std::size_t OutputFile::read_at(uint64_t offset, void* bytes, std::size_t size) {
  // Zero means nothing was transferred: written in place or to standard output, an empty request,
  // or a failed seek.
  if (!rewritable() || size == 0 || !seek_stream(stream_, offset)) return 0;
  return std::fread(bytes, 1, size, stream_);
}

std::size_t OutputFile::write_at(uint64_t offset, const void* bytes, std::size_t size) {
  if (!rewritable() || size == 0 || !seek_stream(stream_, offset)) return 0;
  return std::fwrite(bytes, 1, size, stream_);
}

std::FILE* spool_standard_input(bool* read_failed) {
  *read_failed = false;
  std::FILE* in = standard_input();
  std::FILE* spool = anonymous_file();
  if (spool == nullptr) return nullptr;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    // fread returns 0 both at the end and on an error; ferror tells them apart after the loop.
    if (n == 0) break;
    if (std::fwrite(buffer.data(), 1, n, spool) != n) {
      std::fclose(spool);
      // A failed write returns null with *read_failed still false, which marks a write failure.
      return nullptr;
    }
  }
  if (std::ferror(in) != 0) *read_failed = true;
  // The flush puts the buffered bytes into the file before the seek back to its start.
  if (*read_failed || std::fflush(spool) != 0 || !seek_stream(spool, 0)) {
    std::fclose(spool);
    return nullptr;
  }
  return spool;
}

bool same_file(const std::string& a, const std::string& b) {
  const std::optional<FileId> ia = file_id(a);
  // Checking ia first stops two names that both cannot be examined, each giving nothing, from
  // counting as the same file.
  return ia && ia == file_id(b);
}

}  // namespace vizezu::app
