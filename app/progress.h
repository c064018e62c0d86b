// The console lines of one conversion, byte for byte: "encode song.wav: processing..\r"
// once the input's header is accepted, a progress line after every frame, and the
// result line over whatever the last one left.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "batch.h"
#include "vizezu/vizezu.hpp"

namespace vizezu::app {

// Percentage of done in total, rounded to nearest with ties to even; 0 when total is 0.
int percentage(uint64_t done, uint64_t total);

// a / b, or 0 when b is 0.
double ratio(uint64_t a, uint64_t b);

class ConsoleLines {
 public:
  // name is the input's display form; show_progress false prints neither the progress
  // lines nor the result line's byte count (silent mode).
  ConsoleLines(std::FILE* console, Mode mode, std::string name, bool show_progress);

  // Sets the options' callbacks to print the first line and the progress lines.
  void listen(ConvertOptions& options) const;

  // The result line of a conversion that ended with these counts; `after` follows
  // "done, ratio: R" (what became of the input).
  void finished(const Progress& progress, const char* after = "") const;

  // Test mode's result lines: a stream that passed every check it has, and one that
  // failed, with the frame and offset of the failure.
  void passed(const Progress& progress) const;
  void damaged(const std::string& what, uint64_t frame, uint64_t offset) const;

  // While held, the lines are kept rather than printed: those of a file wait for the
  // result line of the file before. release() prints what was kept and ends the hold.
  // The lines may be printed from one thread while another releases them.
  void hold();
  void release() const;

 private:
#if defined(__GNUC__) && !defined(_WIN32)
  [[gnu::format(printf, 2, 3)]]
#endif
  void
  print(const char* format, ...) const;
  void processing() const;
  void frame(const Progress& progress) const;
  // The byte count the lines show: the stream written, or the WAV with its header.
  uint64_t shown_bytes(const Progress& progress) const;
  double shown_ratio(const Progress& progress) const;

  const char* verb() const;

  std::FILE* console_;
  Mode mode_;
  bool encoding_;
  std::string name_;
  bool show_progress_;
  mutable std::mutex mutex_;
  mutable bool holding_ = false;
  mutable std::string held_;
};

}  // namespace vizezu::app
