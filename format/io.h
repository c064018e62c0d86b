// Where the converters read their input and write their output: small interfaces, with
// adapters over C streams and over memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace vizezu {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to size bytes and returns how many it read: fewer only at the end of the
  // input, or when reading failed.
  virtual std::size_t read(void* bytes, std::size_t size) = 0;
  // Whether a read failed, as opposed to the input having ended.
  virtual bool failed() const = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes size bytes and returns how many were stored: fewer when writing failed.
  virtual std::size_t write(const void* bytes, std::size_t size) = 0;
};

// A C stream the caller opened and closes.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(std::FILE* file) : file_(file) {}
  std::size_t read(void* bytes, std::size_t size) override;
  bool failed() const override;

 private:
  std::FILE* file_;
};

class FileSink final : public ByteSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  std::size_t write(const void* bytes, std::size_t size) override;

 private:
  std::FILE* file_;
};

// Bytes the caller keeps alive while they are read.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::size_t read(void* bytes, std::size_t size) override;
  bool failed() const override { return false; }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Appends to the caller's vector.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(std::vector<uint8_t>& out) : out_(out) {}
  std::size_t write(const void* bytes, std::size_t size) override;

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace vizezu
