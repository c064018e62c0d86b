#include "batch.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "console.h"
#include "errors.h"
#include "host.h"
#include "progress.h"
#include "vizezu/vizezu.hpp"

namespace vizezu::app {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const noexcept {
    if (f != standard_input()) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool is_standard_input(const std::string& name) {
  return name == STANDARD_STREAM;
}

// The input of that name: standard input for "-", read whole into a temporary file when
// it is to be converted (spooled), so that it converts as a file does.
File open_input(const std::string& name, bool spooled) {
  if (!is_standard_input(name)) return File(open_file(name, "rb"));
  if (!spooled) return File(standard_input());
  bool read_failed = false;
  File spool(spool_standard_input(&read_failed));
  if (read_failed) fail(ERR_READ, name);
  return spool;
}

// The extension of an input's output: "zaf" when encoding; when decoding, that of the
// container the stream's original file had ("wav", or "aiff", "aifc", "w64"), as its
// checksum block tells, "wav" when it cannot be told.
std::string output_extension(const FrontEnd& state, const std::string& input) {
  if (state.mode == MODE_ENCODE) return "zaf";
  // A pipe is read once, by the conversion: its original container is not known yet.
  if (input == STANDARD_STREAM || !is_regular_file(input)) return "wav";
  File in(open_file(input, "rb"));
  if (!in) return "wav";
  FileSource source(in.get());
  try {
    const std::string container = inspect(source).container;
    if (container == "AIFF") return "aiff";
    if (container == "AIFF-C") return "aifc";
    if (container == "Wave64") return "w64";
  } catch (const ConversionError&) {
  } catch (const std::bad_alloc&) {
  }
  return "wav";
}

// Refuses a run in which one output would be written for two different inputs, or would
// replace a listed input other than its own, before anything is converted: the first
// output would be lost, or an input replaced before it is read. Inputs are the same when
// they are the same file, however spelled; outputs when their names are, as the file
// system compares names, or when they are the same existing file. An output that is its
// own input is refused at its turn.
void refuse_collisions(const FrontEnd& state, const std::vector<std::string>& outputs) {
  struct Planned {
    std::string output;
    std::optional<FileId> input_id, output_id;
  };
  std::vector<Planned> plan;
  std::map<std::string, std::size_t> by_output_name, by_input_name;
  std::map<FileId, std::size_t> by_output_id, by_input_id;
  for (const FileEntry& entry : state.files.entries) {
    const std::size_t i = plan.size();
    plan.push_back({outputs[i], file_id(entry.name), std::nullopt});
    plan[i].output_id = file_id(plan[i].output);
    by_input_name.emplace(name_key(entry.name), i);
    if (plan[i].input_id) by_input_id.emplace(*plan[i].input_id, i);
  }
  // An input that cannot be examined differs from every other; it fails at its turn.
  const auto same_input = [&](std::size_t a, std::size_t b) {
    return a == b || (plan[a].input_id && plan[a].input_id == plan[b].input_id);
  };
  // Whether an entry found under key differs in its input from entry j.
  const auto other = [&](const auto& index, const auto& key, std::size_t j) {
    const auto found = index.find(key);
    return found != index.end() && !same_input(found->second, j);
  };
  for (std::size_t j = 0; j < plan.size(); ++j) {
    const std::optional<FileId>& id = plan[j].output_id;
    if (other(by_input_name, name_key(plan[j].output), j) || (id && other(by_input_id, *id, j))) {
      fail(ERR_OUTPUT_IS_INPUT, plan[j].output);
    }
  }
  for (std::size_t j = 0; j < plan.size(); ++j) {
    const std::string name = name_key(plan[j].output);
    const std::optional<FileId>& id = plan[j].output_id;
    if (other(by_output_name, name, j) || (id && other(by_output_id, *id, j))) {
      fail(ERR_SAME_OUTPUT, plan[j].output);
    }
    by_output_name.emplace(name, j);
    if (id) by_output_id.emplace(*id, j);
  }
}

// Two files are converted, or tested, at once only when both are small beside the memory
// limit (at most this share of it, and the limit this large), so that their frames
// together stay well within it.
constexpr uint64_t SMALL_FILE_SHARE = 32;
constexpr uint64_t SHARED_MEMORY_LIMIT = uint64_t{256} << 20;

// What the run's helper threads tell the main thread: a task ended.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
};

// A thread of the run's own that runs one task at a time and tells `events` when it ends:
// it commits outputs beside the conversions, or converts a file beside the one before.
class Helper {
 public:
  explicit Helper(Events& events) : events_(events), thread_([this] { serve(); }) {}
  // A task under way ends first; one not yet under way is dropped, and what it would have
  // worked on is discarded by its owner.
  ~Helper() {
    {
      const std::lock_guard lock(events_.mutex);
      stopping_ = true;
    }
    events_.changed.notify_all();
    thread_.join();
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // Starts a task, which must not throw, on an idle helper.
  void start(std::function<void()> task) {
    {
      const std::lock_guard lock(events_.mutex);
      task_ = std::move(task);
      busy_ = true;
    }
    events_.changed.notify_all();
  }

  // Whether the last task started has ended; with events.mutex held.
  bool idle() const { return !busy_; }

 private:
  void serve() {
    std::unique_lock lock(events_.mutex);
    for (;;) {
      events_.changed.wait(lock, [this] { return stopping_ || task_ != nullptr; });
      if (stopping_) return;
      const std::function<void()> task = std::exchange(task_, nullptr);
      lock.unlock();
      task();
      lock.lock();
      busy_ = false;
      events_.changed.notify_all();
    }
  }

  Events& events_;
  std::function<void()> task_;  // started, not yet taken by the thread
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest is ready
};

// Of the two helpers, the one the other job under way is not on: its last job is settled.
// under_way ends with the job about to start.
template <class Jobs>
Helper* free_runner(const Jobs& under_way, std::optional<Helper> (&runners)[2]) {
  const bool first_taken = under_way.size() > 1 && under_way.front()->runner == &*runners[0];
  return first_taken ? &*runners[1] : &*runners[0];
}

// Takes the bytes a test decodes and keeps none of them. It counts as rewritable, so that
// a stream read from a pipe goes through every check of restoring its original layout.
class NullSink final : public ByteSink {
 public:
  std::size_t write(const void*, std::size_t size) override { return size; }
  bool rewritable() const override { return true; }
  std::size_t read_at(uint64_t, void*, std::size_t size) override { return size; }
  std::size_t write_at(uint64_t, const void*, std::size_t size) override { return size; }
};

// The reason a message gives: the library's, and for frames the first stream version
// cannot hold, the option that takes them.
std::string console_reason(const ConversionError& e) {
  if (e.cause == Reason::frame_first_version_cannot_hold) return std::string(e.reason) + "; -x can";
  return e.reason != nullptr ? e.reason : "";
}

// What a failure of a test means, in a few words.
std::string damage_of(const ConversionError& e) {
  if (e.reason != nullptr) return e.reason;
  switch (e.failure) {
    case Failure::read:
      return "cut short or unreadable";
    case Failure::format:
      return e.frame == NO_FRAME ? "not a valid stream" : "a frame fails its checks";
    default:
      return e.what();
  }
}

// Decodes every listed stream into nothing, so that all its checks run, and reports each
// and a summary; the run fails at the end when any was damaged.
void test_files(FrontEnd& state) {
  struct Damage {
    std::string name;
    uint64_t frame, offset;
  };
  std::vector<Damage> damaged;
  // As when converting, a small stream is tested beside the small stream before it, and
  // only the oldest prints: the lines are those of one stream at a time.
  struct Test {
    std::string name;
    bool small = false;
    File in;
    std::unique_ptr<ConsoleLines> lines;
    ConvertOptions options;
    std::optional<FileStamp> stamp;
    Progress progress;
    std::exception_ptr error;
    Helper* runner = nullptr;  // the helper testing it; null: the main thread does
  };
  std::deque<std::unique_ptr<Test>> testing;
  Events events;  // helpers stopped before the tests they work on go
  std::optional<Helper> runners[2];
  if (state.threads > 1 && state.memory_limit >= SHARED_MEMORY_LIMIT &&
      state.files.entries.size() > 1) {
    try {
      for (auto& runner : runners) runner.emplace(events);
    } catch (const std::system_error&) {  // no threads: every stream in turn
      for (auto& runner : runners) runner.reset();
    }
  }
  const auto run_test = [](Test& test) noexcept {
    try {
      FileSource source(test.in.get());
      NullSink sink;
      test.progress = decode(source, sink, test.options);
      if (test.stamp != file_stamp(test.in.get())) throw ConversionError(Failure::changed);
    } catch (...) {
      test.error = std::current_exception();
    }
  };
  // The oldest stream's result line once it is tested, then the lines of the next.
  const auto settle_oldest = [&] {
    const std::unique_ptr<Test> test = std::move(testing.front());
    testing.pop_front();
    {
      std::unique_lock lock(events.mutex);
      events.changed.wait(lock, [&] { return test->runner == nullptr || test->runner->idle(); });
    }
    try {
      if (test->error) std::rethrow_exception(test->error);
      test->lines->passed(test->progress);
    } catch (const ConversionError& e) {
      test->lines->damaged(damage_of(e), e.frame, e.offset);
      damaged.push_back({test->name, e.frame, e.offset});
    } catch (const std::bad_alloc&) {
      test->lines->damaged("insufficient memory to test it", NO_FRAME, 0);
      damaged.push_back({test->name, NO_FRAME, 0});
    }
    if (!testing.empty()) testing.front()->lines->release();
  };
  for (const FileEntry& entry : state.files.entries) {
    auto test = std::make_unique<Test>();
    test->name = state.input_name = entry.name;
    test->lines = std::make_unique<ConsoleLines>(console(), MODE_TEST, short_name(state.input_name),
                                                 state.show_progress);
    // Standard input, a pipe or a device is opened once the streams before are tested.
    if (!is_regular_file(state.input_name)) {
      while (!testing.empty()) settle_oldest();
    }
    test->in = open_input(state.input_name, false);
    if (!test->in) {
      while (!testing.empty()) settle_oldest();
      test->lines->damaged("can't open file", NO_FRAME, 0);
      damaged.push_back({state.input_name, NO_FRAME, 0});
      continue;
    }
    test->stamp = file_stamp(test->in.get());
    test->small = runners[0].has_value() && test->stamp &&
                  test->stamp->size <= state.memory_limit / SMALL_FILE_SHARE;
    while (testing.size() > 1 || (!testing.empty() && !(test->small && testing[0]->small))) {
      settle_oldest();
    }
    test->options.threads = state.threads;
    test->options.pool = state.pool;
    // Two small streams tested at once share the limit: each may hold half of it.
    test->options.memory_limit = test->small ? state.memory_limit / 2 : state.memory_limit;
    test->lines->listen(test->options);
    if (!testing.empty()) test->lines->hold();
    Test& started = *test;
    testing.push_back(std::move(test));
    if (runners[0]) {
      started.runner = free_runner(testing, runners);
      started.runner->start([run_test, &started] { run_test(started); });
    } else {
      run_test(started);
      settle_oldest();
    }
  }
  while (!testing.empty()) settle_oldest();
  const std::size_t tested = state.files.entries.size();
  std::fprintf(console(), "\ntested %zu file%s, %zu damaged\n", tested, tested == 1 ? "" : "s",
               damaged.size());
  for (const Damage& d : damaged) {
    std::fprintf(console(), "damaged: %s", d.name.c_str());
    if (d.frame != NO_FRAME) {
      std::fprintf(console(), ", frame %llu", static_cast<unsigned long long>(d.frame));
    }
    std::fprintf(console(), ", offset %llu\n", static_cast<unsigned long long>(d.offset));
  }
  std::fputs("\n", console());
  if (!damaged.empty()) throw ExitRequest{1};
}

// What each listed stream holds, as "key: value" lines, a blank line after each; a file
// that is no readable stream says why, and the run fails at the end.
void show_files(FrontEnd& state) {
  bool failed = false;
  for (const FileEntry& entry : state.files.entries) {
    std::FILE* out = console();
    std::fprintf(out, "file: %s\n", entry.name.c_str());
    File in(open_input(entry.name, true));
    if (!in) {
      std::fprintf(out, "damaged: can't open file\n\n");
      failed = true;
      continue;
    }
    FileSource source(in.get());
    StreamInfo info;
    try {
      info = inspect(source);
    } catch (const ConversionError& e) {
      std::fprintf(out, "damaged: %s\n\n", damage_of(e).c_str());
      failed = true;
      continue;
    } catch (const std::bad_alloc&) {
      std::fprintf(out, "damaged: insufficient memory to read it\n\n");
      failed = true;
      continue;
    }
    const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::fprintf(out, "stream version: %u\n", info.version);
    std::fprintf(out, "sample format: %u-bit %s\n", info.bits_per_sample,
                 info.floating ? "float" : "integer");
    std::fprintf(out, "sample rate: %u\n", info.sample_rate);
    std::fprintf(out, "channels: %u\n", info.channels);
    std::fprintf(out, "samples per channel: %llu\n", u(info.samples_per_channel));
    std::fprintf(out, "duration: %.3f s\n",
                 info.sample_rate == 0
                     ? 0.0
                     : static_cast<double>(info.samples_per_channel) / info.sample_rate);
    std::fprintf(out, "frames: %llu\n", u(info.frames));
    std::fprintf(out, "stream bytes: %llu\n", u(info.stream_bytes));
    std::fprintf(out, "audio bytes: %llu\n", u(info.audio_bytes));
    std::fprintf(
        out, "ratio: %.4f\n",
        info.audio_bytes == 0 ? 0.0 : static_cast<double>(info.stream_bytes) / info.audio_bytes);
    std::fprintf(out, "checksum block: %s\n",
                 info.has_block ? "present (samples not decoded: -t checks them)" : "absent");
    std::fprintf(out, "container: %s\n", info.container.c_str());
    for (const auto& [id, size] : info.chunks) {
      std::fprintf(out, "chunk: %s %llu\n", id.c_str(), u(size));
    }
    for (const auto& [key, value] : info.tags) {
      std::fprintf(out, "tag %s: %s\n", key.c_str(), value.c_str());
    }
    std::fputs("\n", out);
  }
  if (failed) throw ExitRequest{1};
}

}  // namespace

void add_file(const std::string& name, FileList& list) {
  list.entries.push_back({name});
}

std::string make_output_name(const std::string& input_name, const std::string& output_path,
                             const std::string& extension) {
  std::string out = output_path;
  if (!out.empty() && !is_separator(out.back())) out += '/';
  // Standard input's output, in a directory, is named for it.
  const std::string base = is_standard_input(input_name)
                               ? std::string("stdin")
                               : input_name.substr(base_name_start(input_name));
  const std::size_t dot = base.rfind('.');
  out += dot == std::string::npos ? base + "." + extension : base.substr(0, dot + 1) + extension;
  return out;
}

std::string short_name(const std::string& name) {
  return name.substr(base_name_start(name), 30);
}

void process_files(FrontEnd& state) {
  // One pool for the whole run: no file starts and ends threads of its own.
  if (state.threads > 1) state.pool = make_thread_pool(state.threads);
  if (state.mode == MODE_TEST) {
    test_files(state);
    return;
  }
  if (state.mode == MODE_INFO) {
    show_files(state);
    return;
  }
  // Each output's name, once: decoding looks into each stream for its container.
  std::vector<std::string> outputs;
  for (const FileEntry& entry : state.files.entries) {
    outputs.push_back(state.to_stdout ? STANDARD_STREAM
                                      : make_output_name(entry.name, state.output_path,
                                                         output_extension(state, entry.name)));
  }
  if (!state.to_stdout) refuse_collisions(state, outputs);

  // One file's conversion, from the opening of its input to its result line.
  struct Job {
    std::string input_name, output_name;
    bool from_stdin = false;
    bool small = false;  // may be converted beside another small file
    File in;
    std::unique_ptr<OutputFile> out;
    std::unique_ptr<ConsoleLines> lines;
    ConvertOptions options;
    std::optional<FileStamp> stamp;
    Progress progress;
    std::exception_ptr error;
    Helper* runner = nullptr;  // the helper converting it; null: the main thread does
  };
  // The files being converted, oldest first: at most two, both small. Only the oldest
  // prints; the lines of the other are held until the result line of the one before.
  std::deque<std::unique_ptr<Job>> converting;
  // The outputs of the files before, converted, oldest first, at most COMMIT_GROUP: the
  // committer makes the first `in_group` of them durable and gives them their names as
  // one group, and takes those after as the next group when it is done. Their result
  // lines wait for that, and the lines of the files after them are held.
  std::deque<std::unique_ptr<Job>> committing;
  std::size_t in_group = 0;
  std::size_t group_committed = 0;  // written by the committer, read once it is idle
  // Helpers, stopped before the jobs they work on go: one commits, two convert. Outputs
  // whose inputs are removed afterwards, or that go to standard output, and a single file,
  // are converted and committed in turn on this thread.
  StaleTemporaries stale;  // outputs are opened on this thread alone
  Events events;
  std::optional<Helper> committer;
  std::optional<Helper> runners[2];
  if (OUTPUTS_AT_ONCE >= 3 && !state.to_stdout && !state.delete_input &&
      state.files.entries.size() > 1) {
    try {
      committer.emplace(events);
      for (auto& runner : runners) runner.emplace(events);
    } catch (const std::system_error&) {  // no threads: every file in turn
      committer.reset();
      for (auto& runner : runners) runner.reset();
    }
  }
  const bool overlap =
      committer.has_value() && state.threads > 1 && state.memory_limit >= SHARED_MEMORY_LIMIT;
  const uint64_t small_size = state.memory_limit / SMALL_FILE_SHARE;

  const auto wait_for = [&events](const auto& ready) {
    std::unique_lock lock(events.mutex);
    events.changed.wait(lock, ready);
  };
  const auto convert = [&state](Job& job) noexcept {
    try {
      FileSource source(job.in.get());
      OutputSink sink(*job.out);
      job.progress = state.mode == MODE_ENCODE ? encode(source, sink, job.options)
                                               : decode(source, sink, job.options);
      // A file that another program writes to while it is read gives a stream, or a WAV,
      // of a file that never existed: its size and time of change must stay as they were.
      if (job.stamp != file_stamp(job.in.get())) throw ConversionError(Failure::changed);
    } catch (...) {
      job.error = std::current_exception();
    }
  };
  // Hands the outputs waiting to the committer, as one group, when it is free.
  const auto start_group = [&] {
    if (in_group > 0 || committing.empty()) return;
    std::vector<OutputFile*> outputs;
    for (const auto& job : committing) outputs.push_back(job->out.get());
    in_group = outputs.size();
    committer->start([outputs = std::move(outputs), &group_committed] {
      group_committed = OutputFile::commit_all(outputs);
    });
  };
  // The committed outputs' result lines, then the lines of the oldest file not yet done;
  // an output that could not be committed ends the run as it would have before the files
  // after it began, whose lines are never printed and whose temporaries are removed. The
  // next group starts.
  const auto settle_group = [&] {
    if (in_group == 0) return;
    wait_for([&] { return committer->idle(); });
    const std::size_t group = std::exchange(in_group, 0);
    for (std::size_t k = 0; k < group; ++k) {
      const std::unique_ptr<Job> done = std::move(committing.front());
      committing.pop_front();
      if (k >= group_committed) fail(ERR_WRITE, done->output_name);
      done->lines->release();
      done->lines->finished(done->progress);
    }
    if (!committing.empty()) {
      committing.front()->lines->release();
    } else if (!converting.empty()) {
      converting.front()->lines->release();
    }
    start_group();
  };
  const auto settle_commits = [&] {
    while (!committing.empty()) {
      start_group();
      settle_group();
    }
  };
  // Waits for the oldest file's conversion, settling the groups committed meanwhile,
  // and hands its output to the committer, or commits it here. A failure ends the run
  // once the files before are settled.
  const auto settle_oldest = [&] {
    Job& job = *converting.front();
    for (bool converted = false; !converted;) {
      bool committed = false;
      wait_for([&] {
        converted = job.runner == nullptr || job.runner->idle();
        committed = in_group > 0 && committer->idle();
        return converted || committed;
      });
      if (committed) settle_group();
    }
    if (job.error) {
      settle_commits();
      try {
        std::rethrow_exception(job.error);
      } catch (const ConversionError& e) {
        const ErrorCode code = error_code(e.failure);
        const std::string reason = console_reason(e);
        // A write failure concerns the output, any other the input.
        fail(code, code == ERR_WRITE ? job.output_name : job.input_name,
             reason.empty() ? nullptr : reason.c_str());
      }
    }
    job.in.reset();
    std::unique_ptr<Job> done = std::move(converting.front());
    converting.pop_front();
    if (committer) {
      committing.push_back(std::move(done));
      start_group();
      return;
    }
    // The result line only once the output is in place: no "done" before an error.
    if (!done->out->commit()) fail(ERR_WRITE, done->output_name);
    const char* after = "";
    if (state.delete_input) {
      // An input goes only when its output holds it whole: every frame was decoded again
      // when encoding; when decoding, the stream's checksum block vouched for the file.
      // Pipes and devices are not removed, nor an input whose output went to standard
      // output, where nothing keeps it.
      if (done->stamp && !done->from_stdin && !state.to_stdout &&
          (state.mode == MODE_ENCODE || done->progress.checked)) {
        if (!remove_file(done->input_name)) fail(ERR_REMOVE, done->input_name);
        after = ", input removed";
      } else {
        after = ", input kept";
      }
    }
    done->lines->finished(done->progress, after);
  };
  const auto settle_all = [&] {
    while (!converting.empty()) settle_oldest();
    settle_commits();
  };
  // Whatever ends the run: the files before settle first, as they did before this one began.
  const auto stop = [&](ErrorCode code, const std::string& name) {
    settle_all();
    fail(code, name);
  };

  for (std::size_t i = 0; i < state.files.entries.size(); ++i) {
    auto job = std::make_unique<Job>();
    job->input_name = state.input_name = state.files.entries[i].name;
    job->output_name = state.output_name = outputs[i];
    if (state.output_name.size() > max_name_length()) stop(ERR_OPEN, state.output_name);

    job->from_stdin = is_standard_input(state.input_name);
    // Standard input, a pipe or a device is opened only once the files before are done:
    // it may wait for a writer, or be read whole at once.
    if (!is_regular_file(state.input_name)) settle_all();
    job->in = open_input(state.input_name, true);
    if (!job->in) stop(ERR_OPEN, state.input_name);
    job->stamp = file_stamp(job->in.get());
    job->small = overlap && !job->from_stdin && job->stamp && job->stamp->size <= small_size;
    while (converting.size() > 1 ||
           (!converting.empty() && !(job->small && converting[0]->small))) {
      settle_oldest();
    }
    // Never replace the input it is made from, not even when complete.
    if (!state.to_stdout && !job->from_stdin &&
        (name_key(state.output_name) == name_key(state.input_name) ||
         same_file(state.input_name, state.output_name))) {
      stop(ERR_OPEN, state.output_name);
    }
    // Removed unless committed, whatever ends the run. Beyond a group's worth of outputs
    // waiting, the next waits for the committer.
    while (committing.size() >= static_cast<std::size_t>(COMMIT_GROUP)) {
      start_group();
      settle_group();
    }
    job->out = std::make_unique<OutputFile>();
    if (state.to_stdout) {
      job->out->open_standard_output();
    } else if (!job->out->open(state.output_name, &stale)) {
      stop(ERR_OPEN, state.output_name);
    }

    ConvertOptions& options = job->options;
    options.threads = state.threads;
    options.pool = state.pool;
    // Two small files converted at once share the limit: each may hold half of it, which
    // is still many times what a file of at most 1/32 of it takes.
    options.memory_limit = job->small ? state.memory_limit / 2 : state.memory_limit;
    options.verify = state.verify;
    options.extra = state.extra;
    job->lines = std::make_unique<ConsoleLines>(console(), state.mode, short_name(state.input_name),
                                                state.show_progress);
    if (!committing.empty() || !converting.empty()) job->lines->hold();
    job->lines->listen(options);
    // The output is dated as its input was before it was read, as an archive should keep.
    if (state.preserve_time && !job->from_stdin) {
      if (const std::optional<FileTimes> times = file_times(job->in.get())) {
        job->out->keep_times(*times);
      }
    }
    Job& started = *job;
    converting.push_back(std::move(job));
    if (committer) {
      started.runner = free_runner(converting, runners);
      started.runner->start([convert, &started] { convert(started); });
    } else {
      convert(started);
      settle_all();
    }
  }
  settle_all();
  std::fputs("\n", console());
}

}  // namespace vizezu::app
