#include "progress.h"

#include <cmath>
#include <cstdarg>
#include <string>

namespace vizezu::app {

namespace {

// What clears the progress line: 78 blanks. (A NUL in the last one's place, as earlier
// versions printed, makes text tools take a saved log for binary data.)
constexpr const char* CLEAR =
    "                                                                              ";
static_assert(std::char_traits<char>::length(CLEAR) == 78);

// The decoder's counts leave out the canonical WAV header it writes; the lines show it.
constexpr uint64_t WAV_HEADER_BYTES = 44;

unsigned long long printed(uint64_t v) {
  return static_cast<unsigned long long>(v);
}

}  // namespace

void ConsoleLines::print(const char* format, ...) const {
  const std::lock_guard lock(mutex_);
  std::va_list args;
  va_start(args, format);
  if (!holding_) {
    std::vfprintf(console_, format, args);
  } else {
    std::va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    if (size > 0) {
      const std::size_t at = held_.size();
      held_.resize(at + static_cast<std::size_t>(size) + 1);
      std::vsnprintf(held_.data() + at, static_cast<std::size_t>(size) + 1, format, again);
      held_.pop_back();  // the terminating NUL
    }
    va_end(again);
  }
  va_end(args);
}

void ConsoleLines::hold() {
  const std::lock_guard lock(mutex_);
  holding_ = true;
}

void ConsoleLines::release() const {
  const std::lock_guard lock(mutex_);
  if (!holding_) return;
  holding_ = false;
  std::fwrite(held_.data(), 1, held_.size(), console_);
  held_ = {};
}

int percentage(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  return static_cast<int>(std::nearbyint(static_cast<double>(done) / total * 100.0));
}

double ratio(uint64_t a, uint64_t b) {
  return b == 0 ? 0.0 : static_cast<double>(a) / b;
}

ConsoleLines::ConsoleLines(std::FILE* console, Mode mode, std::string name, bool show_progress)
    : console_(console),
      mode_(mode),
      encoding_(mode == MODE_ENCODE),
      name_(std::move(name)),
      show_progress_(show_progress) {}

void ConsoleLines::listen(ConvertOptions& options) const {
  options.on_start = [this](const Progress&) { processing(); };
  options.on_frame = [this](const Progress& p) { frame(p); };
}

// The counts in full: files past 4 GiB are counted as far as they go.
uint64_t ConsoleLines::shown_bytes(const Progress& p) const {
  return encoding_ ? p.stream_bytes : p.audio_bytes + WAV_HEADER_BYTES;
}

// Compressed bytes per PCM byte when encoding, the reverse when decoding.
double ConsoleLines::shown_ratio(const Progress& p) const {
  return encoding_ ? ratio(p.stream_bytes, p.audio_bytes) : ratio(p.audio_bytes, p.stream_bytes);
}

const char* ConsoleLines::verb() const {
  return mode_ == MODE_TEST ? "test" : encoding_ ? "encode" : "decode";
}

void ConsoleLines::processing() const {
  print("%s %s: processing..\r", verb(), name_.c_str());
}

void ConsoleLines::frame(const Progress& p) const {
  if (!show_progress_) return;
  if (mode_ == MODE_TEST) {
    print("test %s: checked %llu bytes, %d %% complete\r", name_.c_str(), printed(p.audio_bytes),
          percentage(p.audio_bytes, p.audio_size));
    return;
  }
  // Encoding counts the PCM read against the WAV's data, decoding the PCM written.
  const int percent = percentage(p.audio_bytes, p.audio_size);
  print("%s %s: wrote %llu bytes, %d %% complete, ratio: %.2f\r", encoding_ ? "encode" : "decode",
        name_.c_str(), printed(shown_bytes(p)), percent, shown_ratio(p));
}

void ConsoleLines::finished(const Progress& p, const char* after) const {
  // Blanks over the progress line, then back to the start of the line.
  print("%s\r%s %s: ", CLEAR, encoding_ ? "encode" : "decode", name_.c_str());
  if (show_progress_) print("wrote %llu bytes, ", printed(shown_bytes(p)));
  print("done, ratio: %.2f%s\n", shown_ratio(p), after);
}

void ConsoleLines::passed(const Progress& p) const {
  print("%s\rtest %s: %s\n", CLEAR, name_.c_str(),
        p.checked ? "ok" : "ok, frames only (no checksum block)");
}

void ConsoleLines::damaged(const std::string& what, uint64_t frame, uint64_t offset) const {
  print("%s\rtest %s: damaged, %s", CLEAR, name_.c_str(), what.c_str());
  if (frame != NO_FRAME) print(", frame %llu", static_cast<unsigned long long>(frame));
  print(", offset %llu\n", static_cast<unsigned long long>(offset));
}

}  // namespace vizezu::app
