// The C interface over the converters: exceptions end here, as statuses.
#include "vizezu/vizezu.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "vizezu/vizezu.hpp"

#ifndef VIZEZU_VERSION_STRING
#define VIZEZU_VERSION_STRING "unknown"
#endif

// The handle outlived by no conversion: its settings are reused by every call, and the fields
// below keep the outcome of the latest one only, since run clears them first.
struct vizezu_converter {
  vizezu::ConvertOptions options;
  vizezu_progress_fn progress = nullptr;
  void* progress_context = nullptr;
  vizezu_progress last{};
  // Stays VIZEZU_NO_FRAME after a success, or when the failing error names no frame.
  uint64_t failed_frame = VIZEZU_NO_FRAME;
  uint64_t failed_offset = 0;
  vizezu::Reason failed_reason = vizezu::Reason::none;
};

namespace {

using vizezu::Progress;

// checked becomes the C flag 1 or 0.
vizezu_progress to_c(const Progress& p) {
  return {p.frames, p.audio_bytes, p.stream_bytes, p.audio_size, p.checked ? 1 : 0};
}

// A caller's read function, and its seek function when it gave one: positions are
// counted from where the source stood when the conversion started.
class CallbackSource final : public vizezu::ByteSource {
 public:
  CallbackSource(vizezu_read_fn read, vizezu_seek_fn seek, void* context)
      : read_(read), seek_(seek), context_(context) {
    // The position at construction becomes offset 0. Without a seek function, or when this query
    // returns a negative value, start_ stays negative, so seek and size refuse and seek_ is never
    // called again.
    if (seek_ != nullptr) start_ = seek_(context_, 0, VIZEZU_SEEK_CUR);
  }
  std::size_t read(void* bytes, std::size_t size) override {
    int failed = 0;
    const std::size_t n = read_(context_, bytes, size, &failed);
    if (failed != 0) failed_ = true;
    // A read function that claims more bytes than were asked is clamped, so callers never count
    // bytes beyond their buffer.
    return n > size ? size : n;
  }
  bool failed() const override { return failed_; }
  bool seek(uint64_t offset) override {
    // Refuses an offset whose sum with start_ would pass INT64_MAX. For example, with start_ 100,
    // the largest offset accepted is INT64_MAX minus 100.
    if (start_ < 0 || offset > static_cast<uint64_t>(INT64_MAX - start_)) return false;
    const int64_t at = start_ + static_cast<int64_t>(offset);
    // Succeeds only when the callback lands exactly on the requested position.
    return seek_(context_, at, VIZEZU_SEEK_SET) == at;
  }
  // Measured from the starting position, not the start of the stream. For example, with start_ 100
  // and an end at 1100, the size is 1000. The current position is put back afterwards; if that
  // fails, or the end lies before start_, the size is unknown.
  std::optional<uint64_t> size() override {
    if (start_ < 0) return std::nullopt;
    const int64_t here = seek_(context_, 0, VIZEZU_SEEK_CUR);
    const int64_t end = seek_(context_, 0, VIZEZU_SEEK_END);
    if (here < 0 || end < start_ || seek_(context_, here, VIZEZU_SEEK_SET) != here) {
      return std::nullopt;
    }
    return static_cast<uint64_t>(end - start_);
  }

 private:
  vizezu_read_fn read_;
  vizezu_seek_fn seek_;
  void* context_;
  int64_t start_ = -1;  // -1: the source cannot seek
  bool failed_ = false;
};

class CallbackSink final : public vizezu::ByteSink {
 public:
  CallbackSink(vizezu_write_fn write, void* context) : write_(write), context_(context) {}
  std::size_t write(const void* bytes, std::size_t size) override {
    const std::size_t n = write_(context_, bytes, size);
    // Clamped as in read, so a write callback cannot report more than it was given.
    return n > size ? size : n;
  }

 private:
  vizezu_write_fn write_;
  void* context_;
};

using Conversion = Progress (*)(vizezu::ByteSource&, vizezu::ByteSink&,
                                const vizezu::ConvertOptions&);

// Runs one conversion with the converter's settings and keeps what it did.
vizezu_status run(vizezu_converter* c, Conversion convert, vizezu::ByteSource& in,
                  vizezu::ByteSink& out) {
  // Results of the previous conversion are cleared, so the getters after a failure describe only
  // this run.
  c->last = {};
  c->failed_frame = VIZEZU_NO_FRAME;
  c->failed_offset = 0;
  c->failed_reason = vizezu::Reason::none;
  // A copy, so installing the callbacks below never changes the settings kept for later
  // conversions.
  vizezu::ConvertOptions options = c->options;
  // The counts are kept as they grow, so that a failure leaves those of the last frame.
  options.on_start = options.on_frame = [c](const Progress& p) {
    c->last = to_c(p);
    if (c->progress != nullptr) c->progress(c->progress_context, &c->last);
  };
  try {
    // On success, the final Progress replaces the counts of the last frame.
    c->last = to_c(convert(in, out, options));
    return VIZEZU_OK;
  } catch (const vizezu::ConversionError& e) {
    c->failed_frame = e.frame;
    c->failed_offset = e.offset;
    c->failed_reason = e.cause;
    switch (e.failure) {
      case vizezu::Failure::read:
        return VIZEZU_ERROR_READ;
      case vizezu::Failure::format:
        return VIZEZU_ERROR_FORMAT;
      case vizezu::Failure::write:
        return VIZEZU_ERROR_WRITE;
      case vizezu::Failure::verify:
        return VIZEZU_ERROR_VERIFY;
      case vizezu::Failure::changed:
        return VIZEZU_ERROR_CHANGED;
    }
    // Reached only when e.failure holds a value none of the cases above names.
    return VIZEZU_ERROR_INTERNAL;
  } catch (const std::bad_alloc&) {
    return VIZEZU_ERROR_MEMORY;
  } catch (...) {
    return VIZEZU_ERROR_INTERNAL;
  }
}

vizezu_status run_callbacks(vizezu_converter* c, Conversion convert, vizezu_read_fn read,
                            vizezu_seek_fn seek, void* read_context, vizezu_write_fn write,
                            void* write_context) {
  // seek may be null: the source then cannot seek.
  if (c == nullptr || read == nullptr || write == nullptr) return VIZEZU_ERROR_ARGUMENT;
  CallbackSource in(read, seek, read_context);
  CallbackSink out(write, write_context);
  return run(c, convert, in, out);
}

vizezu_status run_memory(vizezu_converter* c, Conversion convert, const void* input,
                         size_t input_size, void** output, size_t* output_size) {
  // Outputs are cleared before any check, so every failing return leaves them null and zero, where
  // the caller gave them.
  if (output != nullptr) *output = nullptr;
  if (output_size != nullptr) *output_size = 0;
  // A null input is accepted only with a size of 0.
  if (c == nullptr || (input == nullptr && input_size != 0) || output == nullptr ||
      output_size == nullptr) {
    return VIZEZU_ERROR_ARGUMENT;
  }
  std::vector<uint8_t> bytes;
  vizezu::MemorySource in({static_cast<const uint8_t*>(input), input_size});
  vizezu::MemorySink out(bytes);
  vizezu_status status = run(c, convert, in, out);
  if (status != VIZEZU_OK) return status;
  // malloc, so that the caller may release it without this library's allocator.
  void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (copy == nullptr) return VIZEZU_ERROR_MEMORY;
  // Ownership of copy passes to the caller only once the status is known to be VIZEZU_OK.
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  *output = copy;
  *output_size = bytes.size();
  return status;
}

}  // namespace

extern "C" {

vizezu_converter* vizezu_converter_new(void) {
  // nothrow, so an allocation failure returns null instead of throwing across the C boundary.
  return new (std::nothrow) vizezu_converter;
}

void vizezu_converter_free(vizezu_converter* converter) {
  delete converter;
}

void vizezu_set_verify(vizezu_converter* converter, int verify) {
  // Any nonzero value enables the option.
  if (converter != nullptr) converter->options.verify = verify != 0;
}

void vizezu_set_extra(vizezu_converter* converter, int extra) {
  if (converter != nullptr) converter->options.extra = extra != 0;
}

void vizezu_set_threads(vizezu_converter* converter, unsigned threads) {
  // A count of 0 is taken as 1.
  if (converter != nullptr) converter->options.threads = threads == 0 ? 1 : threads;
}

void vizezu_set_memory_limit(vizezu_converter* converter, uint64_t bytes) {
  if (converter != nullptr) converter->options.memory_limit = bytes;
}

void vizezu_set_progress(vizezu_converter* converter, vizezu_progress_fn progress, void* context) {
  if (converter == nullptr) return;
  converter->progress = progress;
  converter->progress_context = context;
}

vizezu_status vizezu_encode(vizezu_converter* converter, vizezu_read_fn read, void* read_context,
                            vizezu_write_fn write, void* write_context) {
  // No seek function: the source cannot seek, so its size stays unknown.
  return run_callbacks(converter, &vizezu::encode, read, nullptr, read_context, write,
                       write_context);
}

vizezu_status vizezu_encode_seekable(vizezu_converter* converter, vizezu_read_fn read,
                                     vizezu_seek_fn seek, void* read_context, vizezu_write_fn write,
                                     void* write_context) {
  // The seekable variants insist on a seek function; the plain ones pass none.
  if (seek == nullptr) return VIZEZU_ERROR_ARGUMENT;
  return run_callbacks(converter, &vizezu::encode, read, seek, read_context, write, write_context);
}

vizezu_status vizezu_decode(vizezu_converter* converter, vizezu_read_fn read, void* read_context,
                            vizezu_write_fn write, void* write_context) {
  return run_callbacks(converter, &vizezu::decode, read, nullptr, read_context, write,
                       write_context);
}

vizezu_status vizezu_decode_seekable(vizezu_converter* converter, vizezu_read_fn read,
                                     vizezu_seek_fn seek, void* read_context, vizezu_write_fn write,
                                     void* write_context) {
  if (seek == nullptr) return VIZEZU_ERROR_ARGUMENT;
  return run_callbacks(converter, &vizezu::decode, read, seek, read_context, write, write_context);
}

vizezu_status vizezu_encode_memory(vizezu_converter* converter, const void* input,
                                   size_t input_size, void** output, size_t* output_size) {
  return run_memory(converter, &vizezu::encode, input, input_size, output, output_size);
}

vizezu_status vizezu_decode_memory(vizezu_converter* converter, const void* input,
                                   size_t input_size, void** output, size_t* output_size) {
  return run_memory(converter, &vizezu::decode, input, input_size, output, output_size);
}

void vizezu_free(void* output) {
  std::free(output);
}

vizezu_progress vizezu_last_progress(const vizezu_converter* converter) {
  // A null converter yields zeroed counts.
  return converter != nullptr ? converter->last : vizezu_progress{};
}

uint64_t vizezu_failed_frame(const vizezu_converter* converter) {
  return converter != nullptr ? converter->failed_frame : VIZEZU_NO_FRAME;
}

uint64_t vizezu_failed_offset(const vizezu_converter* converter) {
  return converter != nullptr ? converter->failed_offset : 0;
}

const char* vizezu_failed_reason(const vizezu_converter* converter) {
  // A null converter yields a null pointer, not a text.
  return converter != nullptr ? vizezu::reason_text(converter->failed_reason) : nullptr;
}

const char* vizezu_status_text(vizezu_status status) {
  switch (status) {
    case VIZEZU_OK:
      return "done";
    case VIZEZU_ERROR_READ:
      // Failure statuses share their wording with failure_text, so C and C++ callers see the same
      // texts.
      return vizezu::failure_text(vizezu::Failure::read);
    case VIZEZU_ERROR_FORMAT:
      return vizezu::failure_text(vizezu::Failure::format);
    case VIZEZU_ERROR_WRITE:
      return vizezu::failure_text(vizezu::Failure::write);
    case VIZEZU_ERROR_VERIFY:
      return vizezu::failure_text(vizezu::Failure::verify);
    case VIZEZU_ERROR_CHANGED:
      return vizezu::failure_text(vizezu::Failure::changed);
    case VIZEZU_ERROR_MEMORY:
      return "not enough memory";
    case VIZEZU_ERROR_ARGUMENT:
      return "a required argument is missing";
    case VIZEZU_ERROR_INTERNAL:
      break;
  }
  // Also reached for VIZEZU_ERROR_INTERNAL and for any value outside the listed statuses.
  return "an unexpected failure";
}

const char* vizezu_version(void) {
  return VIZEZU_VERSION_STRING;
}

}  // extern "C"
