#include "app/batch.h"

#include <memory>
#include <new>

#include "app/console.h"
#include "app/errors.h"
#include "app/host.h"
#include "format/decoder.h"
#include "format/encoder.h"

namespace vizezu {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The file each error code concerns.
const std::string& name_for(const FrontEnd& state, ErrorCode code) {
  return code == ERR_WRITE ? state.output_name : state.input_name;
}

}  // namespace

void add_file(const std::string& name, FileList& list) {
  list.entries.push_back({name});
}

std::string make_output_name(const std::string& input_name, const std::string& output_path,
                             const std::string& extension) {
  std::string out = output_path;
  if (!out.empty() && !is_separator(out.back())) out += '/';
  const std::string base = input_name.substr(base_name_start(input_name));
  const std::size_t dot = base.rfind('.');
  out += dot == std::string::npos ? base + "." + extension : base.substr(0, dot + 1) + extension;
  return out;
}

std::string short_name(const std::string& name) {
  return name.substr(base_name_start(name), 30);
}

void process_files(FrontEnd& state) {
  const char* extension = state.mode == MODE_ENCODE ? "zaf" : "wav";
  for (const FileEntry& entry : state.files.entries) {
    state.input_name = entry.name;
    state.output_name = make_output_name(state.input_name, state.output_path, extension);
    if (state.output_name.size() > max_name_length()) fail(ERR_OPEN, state.output_name);

    File in(open_file(state.input_name, "rb"));
    if (!in) fail(ERR_OPEN, state.input_name);
    // Opening the output empties it: never when it is the input itself.
    if (host_path(state.output_name) == host_path(state.input_name) ||
        same_file(state.input_name, state.output_name)) {
      fail(ERR_OPEN, state.output_name);
    }
    File out(open_file(state.output_name, "wb"));
    if (!out) fail(ERR_OPEN, state.output_name);

    ConvertOptions options;
    options.show_progress = state.show_progress;
    options.display_name = short_name(state.input_name);
    options.console = console();
    options.threads = state.threads;
    try {
      if (state.mode == MODE_ENCODE) {
        encode_file(in.get(), out.get(), options);
      } else {
        decode_file(in.get(), out.get(), options);
      }
    } catch (const ConversionError& e) {
      fail(e.code, name_for(state, e.code));
    }
    in.reset();
    if (std::ferror(out.get())) fail(ERR_WRITE, state.output_name);
    if (std::fclose(out.release()) != 0) fail(ERR_WRITE, state.output_name);
  }
  std::fputs("\n", console());
}

}  // namespace vizezu
