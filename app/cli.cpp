#include "cli.h"

#include <cstdio>
#include <new>

#include "batch.h"
#include "console.h"
#include "errors.h"
#include "host.h"
#include "memory_limit.h"

namespace vizezu::app {

namespace {

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), console());
}

// One pattern argument: an input pattern, or, as the last argument, the output
// directory.
void read_pattern(FrontEnd& state, const std::string& pattern, bool last, int& matched_patterns) {
  if (pattern.size() > max_name_length()) fail(ERR_NOT_FOUND, pattern);
  FindRecord record;
  auto search = find_first(pattern, record);
  if (!search) {
    // Testing writes nothing, so it makes no output directory: a last stream that is
    // missing is missing. (Options may stand anywhere, but none after the last argument.)
    if (last && matched_patterns > 0 && !reads_only(state.mode)) {
      state.output_path = pattern;
      if (!make_directory(state.output_path)) fail(ERR_MKDIR, state.output_path);
      return;
    }
    fail(ERR_NOT_FOUND, pattern);
  }
  if (record.attrib == ATTRIB_DIRECTORY) {
    if (!last) fail(ERR_NOT_FOUND, pattern);
    state.output_path = pattern;
  } else {
    const std::string directory = pattern.substr(0, base_name_start(pattern));
    do {
      const std::string name = directory + record.name;
      if (name.size() > max_name_length()) fail(ERR_NOT_FOUND, pattern);
      add_file(name, state.files);
    } while (find_next(*search, record));
    ++matched_patterns;
  }
  find_close(search);
}

// Whether standard output will carry a stream or a WAV file: "-" among the arguments of a
// conversion. The texts then go to standard error, the banner first.
bool output_on_stdout(const std::vector<std::string>& args) {
  Mode mode = MODE_NONE;
  bool extra = false, dash = false;
  for (const std::string& arg : args) {
    if (arg == STANDARD_STREAM) dash = true;
    if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') continue;
    if (arg[1] == 'e') mode = MODE_ENCODE;
    if (arg[1] == 'd') mode = MODE_DECODE;
    if (arg[1] == 't') mode = MODE_TEST;
    if (arg[1] == 'i') mode = MODE_INFO;
    if (arg[1] == 'x') extra = true;
  }
  if (extra && mode == MODE_NONE) mode = MODE_ENCODE;
  return dash && (mode == MODE_ENCODE || mode == MODE_DECODE);
}

int run(const std::vector<std::string>& args) {
  if (output_on_stdout(args)) console_to_standard_error();
  const std::string separator = separator_line(console_is_utf8());
  print(BANNER_TITLE);
  std::fprintf(console(), "%s\n", "(c) 2026 the vizezu developers, free software");
  print("for more information see the README.md of the vizezu sources\n");
  print(separator);

  FrontEnd state;
  state.threads = processor_count();
  int matched_patterns = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool last = i + 1 == args.size();
    // Long options: unknown commands to the short ones' reading, so given meaning here.
    if (arg == "--help") {
      print(usage_text(separator));
      return 0;
    }
    if (arg == "--version") {
      print(VERSION_LINE);
      return 0;
    }
    if (arg == "--no-preserve-time") {
      state.preserve_time = false;
      continue;
    }
    // "-": standard input, or as the last argument after files, standard output.
    if (arg == STANDARD_STREAM) {
      if (last && matched_patterns > 0 && !reads_only(state.mode)) {
        state.to_stdout = true;
      } else {
        add_file(arg, state.files);
        ++matched_patterns;
      }
      continue;
    }
    if (arg == "--delete-input") {
      // Only what was checked may replace its original: each frame decoded again.
      state.delete_input = true;
      state.verify = true;
      continue;
    }
    if (!arg.empty() && arg[0] == '-') {
      switch (arg.size() > 1 ? arg[1] : '\0') {
        case 'd':
          state.mode = MODE_DECODE;
          break;
        case 'e':
          state.mode = MODE_ENCODE;
          break;
        case 's':
          state.show_progress = false;
          break;
        case 't':
          state.mode = MODE_TEST;
          break;
        case 'i':
          state.mode = MODE_INFO;
          break;
        case 'V':
          state.verify = true;
          break;
        case 'x':
          state.extra = true;
          break;
        case 'h':
          print(usage_text(separator));
          return 0;
        case 'v':
          print(VERSION_LINE);
          return 0;
        default:
          report_error(ERR_UNKNOWN_COMMAND, arg);
          print(usage_text(separator));
          return 1;  // an unrecognised option is a failure
      }
      continue;
    }
    read_pattern(state, arg, last, matched_patterns);
  }
  if (!state.output_path.empty())
    std::fprintf(console(), "output path %s\n\n", state.output_path.c_str());
  // -x alone encodes.
  if (state.extra && state.mode == MODE_NONE) state.mode = MODE_ENCODE;
  if (matched_patterns == 0 || state.mode == MODE_NONE) {
    print(usage_text(separator));
    return 0;
  }
  if (!reads_only(state.mode)) {
    // Standard input with no output path goes to standard output.
    for (const FileEntry& entry : state.files.entries) {
      if (entry.name == STANDARD_STREAM && state.output_path.empty()) state.to_stdout = true;
    }
    if (state.to_stdout && state.files.entries.size() > 1) {
      fail(ERR_SEVERAL_TO_STDOUT, state.files.entries[1].name);
    }
    if (state.to_stdout && standard_output_is_terminal()) {
      fail(ERR_TERMINAL_OUTPUT, state.files.entries[0].name);
    }
  }
  state.memory_limit = memory_limit();
  process_files(state);
  return 0;
}

}  // namespace

std::string usage_text(const std::string& separator) {
  return "usage:\tvizezu [command] [options] file(s).. <output path\\>\n\n" + separator +
         "commands:\n" + separator +
         "\t-e\tencode file(s)\n"
         "\t-d\tdecode file(s)\n"
         "\t-t\ttest file(s)\n"
         "\t-i\tshow what stream(s) hold\n"
         "\t-v\tshow codec version\n"
         "\t-h\tthis help\n" +
         separator + "options:\n" + separator +
         "\t-s\tsilent mode\n"
         "\t-V\tverify while encoding\n"
         "\t-x\textra compression\n"
         "\t--no-preserve-time\tleave outputs dated now, not as their inputs\n"
         "\t--delete-input\tremove each input once its output is verified and in place\n" +
         separator + "examples:\tvizezu -e *.wav; vizezu -d *.zaf \\audio\n\n";
}

int run_cli(const std::vector<std::string>& args) {
  int status;
  try {
    status = run(args);
  } catch (const ExitRequest& e) {
    status = e.status;
  } catch (const std::bad_alloc&) {
    print(error_message(ERR_MEMORY, ""));
    status = 1;
  } catch (...) {
    // Caught only so that unwinding removes an unfinished output; still a crash.
    std::fflush(console());
    throw;
  }
  std::fflush(console());
  return status;
}

}  // namespace vizezu::app
