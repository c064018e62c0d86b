#include "format/memory.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "format/decoder.h"
#include "format/encoder.h"
#include "format/failure.h"

namespace vizezu {

namespace {

using Converter = void (*)(std::FILE*, std::FILE*, const ConvertOptions&);

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// The output side: open_memstream's buffer, handed over to a vector when the stream is
// closed, whether the conversion finished or threw.
class MemoryOutput {
 public:
  MemoryOutput() : file_(open_memstream(&data_, &size_)) {
    if (file_ == nullptr) throw std::bad_alloc();
  }
  ~MemoryOutput() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(data_);
  }
  MemoryOutput(const MemoryOutput&) = delete;
  MemoryOutput& operator=(const MemoryOutput&) = delete;

  std::FILE* file() const { return file_; }

  // Closes the stream and moves what it holds into out; false when a write failed.
  bool close_into(std::vector<uint8_t>& out) {
    const bool failed = std::ferror(file_) != 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    out.assign(data_, data_ + size_);
    return closed && !failed;
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

void convert(Converter converter, std::span<const uint8_t> in, std::vector<uint8_t>& out,
             const ConvertOptions& options) {
  out.clear();
  // fmemopen may refuse a buffer of size 0 and makes one of its own for a null pointer,
  // so empty input is a stream over a one-byte buffer of which no byte is readable.
  static const uint8_t nothing = 0;
  void* bytes = const_cast<uint8_t*>(in.empty() ? &nothing : in.data());
  std::unique_ptr<std::FILE, FileCloser> input(fmemopen(bytes, in.size(), "rb"));
  if (input == nullptr && in.empty()) input.reset(fmemopen(bytes, 1, "rb"));
  if (input == nullptr) throw std::bad_alloc();
  if (in.empty()) std::fseek(input.get(), 0, SEEK_END);

  MemoryOutput output;
  try {
    converter(input.get(), output.file(), options);
  } catch (...) {
    output.close_into(out);
    throw;
  }
  if (!output.close_into(out)) throw ConversionError(ERR_WRITE);
}

}  // namespace

void encode_memory(std::span<const uint8_t> wav, std::vector<uint8_t>& out,
                   const ConvertOptions& options) {
  convert(encode_file, wav, out, options);
}

void decode_memory(std::span<const uint8_t> stream, std::vector<uint8_t>& out,
                   const ConvertOptions& options) {
  convert(decode_file, stream, out, options);
}

std::vector<uint8_t> encode_memory(std::span<const uint8_t> wav, const ConvertOptions& options) {
  std::vector<uint8_t> out;
  encode_memory(wav, out, options);
  return out;
}

std::vector<uint8_t> decode_memory(std::span<const uint8_t> stream, const ConvertOptions& options) {
  std::vector<uint8_t> out;
  decode_memory(stream, out, options);
  return out;
}

}  // namespace vizezu
