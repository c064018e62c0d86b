// The batch loop: converts the listed files one pair at a time, naming each output
// after its input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vizezu/vizezu.hpp"

namespace vizezu::app {

enum Mode { MODE_NONE = 0, MODE_ENCODE = 1, MODE_DECODE = 2, MODE_TEST = 3, MODE_INFO = 4 };

// Whether a mode only reads its files: then a last argument is never an output directory.
inline bool reads_only(Mode mode) {
  return mode == MODE_TEST || mode == MODE_INFO;
}

struct FileEntry {
  std::string name;
};

struct FileList {
  std::vector<FileEntry> entries;
};

void add_file(const std::string& name, FileList& list);

// The front end's state for one run.
struct FrontEnd {
  Mode mode = MODE_NONE;
  bool show_progress = true;
  bool verify = false;        // encoding decodes every frame again before writing it
  bool extra = false;         // encoding writes the stronger second stream version
  bool preserve_time = true;  // outputs get their inputs' access and modification times
  bool delete_input = false;  // inputs are removed once their outputs are checked and in place
  bool to_stdout = false;     // the one output goes to standard output
  FileList files;
  std::string output_path;  // empty: the current directory
  std::string input_name;   // the file under conversion, named in error messages
  std::string output_name;
  unsigned threads = 1;
  // The workers every conversion of the run codes its frames on, started once.
  std::shared_ptr<ThreadPool> pool;
  uint64_t memory_limit = 0;  // bytes a conversion may hold
};

// Output name for input_name: output_path (with a separator added unless it ends in one),
// then input_name's base name with its extension replaced by extension.
std::string make_output_name(const std::string& input_name, const std::string& output_path,
                             const std::string& extension);

// Display form of a name: the part after its last separator, cut to 30 characters.
std::string short_name(const std::string& name);

// Converts every listed file in order; the first failure ends the run. In test mode,
// decodes every listed stream without writing anything, goes through the whole list and
// ends with a summary; a damaged stream makes the run fail at the end.
void process_files(FrontEnd& state);

}  // namespace vizezu::app
