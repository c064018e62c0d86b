#include "host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "temporary_name.h"

namespace vizezu::app {

namespace {

unsigned attributes(const struct stat& st) {
  unsigned a = S_ISDIR(st.st_mode) ? ATTRIB_DIRECTORY : ATTRIB_ARCHIVE;
  if ((st.st_mode & S_IWUSR) == 0) a |= ATTRIB_READONLY;
  return a;
}

// ---- The temporaries a signal must remove. A handler may only make async-signal-safe
// calls, so their directories and names are kept in static storage, changed only inside
// a RecordSection: one place for each output that may be uncommitted at once.

constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

enum : int { IDLE, BUSY, DYING };
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> record_state{IDLE};
std::atomic<int> caught_signal{0};
int recorded_directory[OUTPUTS_AT_ONCE] = {};
char recorded_name[OUTPUTS_AT_ONCE][NAME_MAX + 1];

void remove_recorded() {
  for (int i = 0; i < OUTPUTS_AT_ONCE; ++i) {
    if (recorded_name[i][0] != '\0') unlinkat(recorded_directory[i], recorded_name[i], 0);
  }
}

void on_signal(int signal) {
  caught_signal.store(signal);
  // Whichever thread takes the signal: with the record at rest it is removed here; a
  // section under way on another thread ends the process when it closes; after DYING
  // another handler is already ending it.
  if (record_state.exchange(DYING) == IDLE) {
    remove_recorded();
    _exit(128 + signal);
  }
}

// While the record changes together with the file it names (created and recorded,
// renamed and cleared), the calling thread does not take the handled signals, and a
// handler on another thread leaves the ending of the process to the section's end.
class RecordSection {
 public:
  RecordSection() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : HANDLED_SIGNALS) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
    int state = IDLE;
    while (!record_state.compare_exchange_weak(state, BUSY)) {
      if (state == DYING) {
        for (;;) pause();  // another thread's handler is ending the process
      }
      state = IDLE;
    }
  }
  ~RecordSection() {
    int state = BUSY;
    if (!record_state.compare_exchange_strong(state, IDLE)) {
      remove_recorded();
      _exit(128 + caught_signal.load());
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  RecordSection(const RecordSection&) = delete;
  RecordSection& operator=(const RecordSection&) = delete;

 private:
  sigset_t saved_;
};

// Six letters or digits, different from call to call and from process to process.
std::string random_suffix() {
  // Outputs may be opened on several threads at once: each call takes its own step.
  static std::atomic<uint64_t> state = [] {
    uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed) {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      seed = static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30 ^
             static_cast<uint64_t>(getpid()) << 44;
    }
    return seed;
  }();
  uint64_t mine = state.fetch_add(0x9E3779B97F4A7C15u);
  return temporary_suffix(mine);
}

// Where writing to path would land: links are followed to the file they lead to, which
// need not exist. Empty after too many links or one that cannot be read.
std::string link_destination(std::string path) {
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char link[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof link) return "";
    const std::string to(link, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
  }
  return "";
}

// Whether a temporary's writer is gone: no process has the id in its name. A process that
// exists, whoever it is, keeps its temporary.
bool writer_gone(uint64_t owner) {
  if (owner == 0 || owner > INT_MAX || owner == static_cast<uint64_t>(getpid())) return false;
  return kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH;
}

// Calls found(name) for each regular file in the directory whose name is a temporary of an
// output, of any name, whose writer is gone.
template <class Found>
void list_stale_temporaries(int directory, const Found& found) {
  const int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // a directory we may not list
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  static const std::string MARKER = ".vizezu-";
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const std::size_t marker = name.rfind(MARKER);
    if (name[0] != '.' || marker == std::string::npos || marker == 0) continue;
    const std::optional<uint64_t> owner =
        temporary_owner(name, name.substr(0, marker + MARKER.size()));
    if (!owner || !writer_gone(*owner)) continue;
    struct stat st;
    if (fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      found(name);
    }
  }
  closedir(dir);
}

// Removes the temporaries of the output `prefix` names in the directory whose writers are
// gone, listing the directory unless `stale` has listed it before.
void remove_stale_temporaries(int directory, const std::string& prefix,
                              StaleTemporaries::Directory* listed) {
  const auto ours = [&](const std::string& name) {
    return temporary_owner(name, prefix).has_value();
  };
  if (listed == nullptr) {
    list_stale_temporaries(directory, [&](const std::string& name) {
      if (ours(name)) unlinkat(directory, name.c_str(), 0);
    });
    return;
  }
  std::erase_if(listed->names, [&](const std::string& name) {
    if (!ours(name)) return false;
    unlinkat(directory, name.c_str(), 0);
    return true;
  });
}

}  // namespace

std::string host_path(const std::string& name) {
  std::string p = name;
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::string name_key(const std::string& name) {
  return host_path(name);
}

std::size_t base_name_start(const std::string& name) {
  const std::size_t i = name.find_last_of("/\\");
  return i == std::string::npos ? 0 : i + 1;
}

bool wildcard_match(const std::string& pattern, const std::string& name) {
  // Greedy matching with one backtrack point: the last '*' seen.
  std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::unique_ptr<FindHandle> find_first(const std::string& pattern, FindRecord& record) {
  const std::size_t split = base_name_start(pattern);
  const std::string directory = host_path(pattern.substr(0, split));
  const std::string last = pattern.substr(split);
  auto handle = std::make_unique<FindHandle>();
  if (!has_wildcards(last)) {
    struct stat st;
    if (stat(host_path(pattern).c_str(), &st) != 0) return nullptr;
    handle->matches.push_back({attributes(st), last});
  } else {
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return nullptr;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (name[0] == '.' && last[0] != '.') continue;
      if (!wildcard_match(last, name)) continue;
      struct stat st;
      if (stat((directory + name).c_str(), &st) != 0) continue;  // e.g. a dangling link
      // A pipe, a socket or a device is no file to convert: opening a pipe would wait
      // for a writer that may never come.
      if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
      handle->matches.push_back({attributes(st), name});
    }
    closedir(dir);
    std::sort(handle->matches.begin(), handle->matches.end(),
              [](const FindRecord& a, const FindRecord& b) { return a.name < b.name; });
  }
  if (handle->matches.empty()) return nullptr;
  record = handle->matches[0];
  handle->next = 1;
  return handle;
}

bool make_directory(const std::string& path) {
  return mkdir(host_path(path).c_str(), 0777) == 0;
}

bool remove_file(const std::string& name) {
  return unlink(host_path(name).c_str()) == 0;
}

bool is_regular_file(const std::string& name) {
  struct stat st;
  return stat(host_path(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::FILE* standard_input() {
  return stdin;
}

std::FILE* anonymous_file() {
  const char* directory = std::getenv("TMPDIR");
  std::string pattern =
      std::string(directory != nullptr && directory[0] != '\0' ? directory : "/tmp") +
      "/vizezu-XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  unlink(pattern.c_str());
  std::FILE* f = fdopen(fd, "w+b");
  if (f == nullptr) close(fd);
  return f;
}

bool standard_output_is_terminal() {
  return isatty(STDOUT_FILENO) != 0;
}

void OutputFile::open_standard_output() {
  discard();
  stream_ = stdout;
  borrowed_ = true;
}

std::FILE* open_file(const std::string& name, const char* mode) {
  std::FILE* f = std::fopen(host_path(name).c_str(), mode);
  if (f == nullptr) return nullptr;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

void return_freed_memory() {
#ifdef __GLIBC__
  // A fixed threshold: left to itself, the allocator raises it to the size of the last
  // large block freed, and keeps frames' buffers of up to 32 MiB in its heaps, one per
  // thread, after they are freed. Blocks of up to 4 MiB (the buffers of a second of
  // 8 channels of 24-bit audio) stay in the heaps, up to 8 MiB free at a heap's top:
  // mapping them anew for every frame of short files, each page zeroed and faulted in
  // and every unmapping stopping the other processors to flush their tables, took a
  // third of the run's time.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}

std::optional<FileId> file_id(const std::string& name) {
  struct stat st;
  if (stat(host_path(name).c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool OutputFile::open(const std::string& name, StaleTemporaries* stale) {
  discard();
  written_ = handed_ = 0;
  times_.reset();
  const std::string path = link_destination(host_path(name));
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : path.substr(0, slash);
  target_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (target_.empty() || target_.size() > NAME_MAX) return false;

  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists && S_ISDIR(st.st_mode)) return false;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe has no contents to keep and cannot be renamed over.
    stream_ = open_file(name, "wb");
    return stream_ != nullptr;
  }

  directory_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_ < 0 && errno == EACCES) {
    // A directory we may write to but not list: everything but the final sync works.
    directory_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (directory_ < 0) return false;
  // A file that fopen "wb" could not open is refused, not replaced.
  if (exists && faccessat(directory_, target_.c_str(), W_OK, 0) != 0) {
    discard();
    return false;
  }

  const std::string prefix =
      temporary_prefix(target_, NAME_MAX, std::string("."), std::string(".vizezu-"));
  StaleTemporaries::Directory* listed = nullptr;
  struct stat directory_stat;
  if (stale != nullptr && fstat(directory_, &directory_stat) == 0) {
    const FileId id{static_cast<uint64_t>(directory_stat.st_dev),
                    static_cast<uint64_t>(directory_stat.st_ino)};
    auto& known = stale->directories;
    auto found =
        std::find_if(known.begin(), known.end(), [&](const auto& d) { return d.id == id; });
    if (found == known.end()) {
      found = known.insert(known.end(), {id, {}});
      list_stale_temporaries(directory_, [&](const std::string& n) { found->names.push_back(n); });
    }
    listed = &*found;
  }
  remove_stale_temporaries(directory_, prefix, listed);
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    const std::string candidate = prefix + std::to_string(getpid()) + "-" + random_suffix();
    int error = 0;
    {
      RecordSection section;
      // Readable too: a decoder that learns at the end what goes in front of the audio
      // moves the audio within the file.
      const auto unused = std::find_if(std::begin(recorded_name), std::end(recorded_name),
                                       [](const char* name) { return name[0] == '\0'; });
      record_ = static_cast<int>(unused - std::begin(recorded_name));
      fd = record_ == OUTPUTS_AT_ONCE
               ? -1
               : openat(directory_, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      error = record_ == OUTPUTS_AT_ONCE ? EMFILE : errno;
      if (fd >= 0) {
        recorded_directory[record_] = directory_;
        std::memcpy(recorded_name[record_], candidate.c_str(), candidate.size() + 1);
        temporary_ = std::move(candidate);
      }
    }
    if (fd < 0 && (error != EEXIST || attempt == 100)) {
      discard();
      return false;
    }
  }
  // The replacement keeps the permissions of the file it replaces. Some file systems
  // refuse to change them; the output is still written.
  if (exists) (void)fchmod(fd, st.st_mode & 07777);
  stream_ = fdopen(fd, "wb+");
  if (stream_ == nullptr) {
    close(fd);
    discard();
    return false;
  }
  return true;
}

std::size_t OutputFile::write(const void* bytes, std::size_t size) {
  const std::size_t n = size == 0 ? 0 : std::fwrite(bytes, 1, size, stream_);
  written_ += n;
#ifdef __linux__
  // Writing back while the conversion goes on overlaps the disk's work with ours.
  // Best effort: a failure here shows again, and is reported, when commit syncs.
  constexpr uint64_t WRITEBACK_STEP = 2 << 20;
  if (!temporary_.empty() && written_ - handed_ >= WRITEBACK_STEP && std::fflush(stream_) == 0) {
    (void)sync_file_range(fileno(stream_), static_cast<off_t>(handed_),
                          static_cast<off_t>(written_ - handed_), SYNC_FILE_RANGE_WRITE);
    handed_ = written_;
  }
#endif
  return n;
}

std::optional<FileStamp> file_stamp(std::FILE* file) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                   static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

std::optional<FileTimes> file_times(std::FILE* file) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileTimes{st.st_atim.tv_sec, st.st_atim.tv_nsec, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

bool OutputFile::commit() {
  OutputFile* const self = this;
  return commit_all(std::span(&self, 1)) == 1;
}

std::size_t OutputFile::commit_all(std::span<OutputFile* const> outputs) {
  // Each file flushed, with its times; then the data of them all synced.
  std::vector<char> flushed(outputs.size(), 0);
  int some_temporary = -1;
  std::size_t temporaries = 0;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    OutputFile& o = *outputs[i];
    if (o.stream_ == nullptr) continue;
    bool ok = std::ferror(o.stream_) == 0 && std::fflush(o.stream_) == 0;
    if (ok && o.times_ && !o.temporary_.empty()) {
      const timespec times[2] = {{static_cast<time_t>(o.times_->access_seconds),
                                  static_cast<long>(o.times_->access_nanoseconds)},
                                 {static_cast<time_t>(o.times_->change_seconds),
                                  static_cast<long>(o.times_->change_nanoseconds)}};
      ok = futimens(fileno(o.stream_), times) == 0;
    }
    flushed[i] = ok;
    if (ok && !o.temporary_.empty()) {
      ++temporaries;
      some_temporary = fileno(o.stream_);
    }
  }
#ifdef __linux__
  // One writeback pass for many small files costs about half their syncs one by one.
  // Outputs on another file system are written by their own sync below.
  if (temporaries > 1) (void)syncfs(some_temporary);
#else
  (void)some_temporary;
#endif
  // Synced, then renamed, in order: the first failure ends the group.
  std::size_t done = 0;
  for (; done < outputs.size(); ++done) {
    OutputFile& o = *outputs[done];
    if (!flushed[done]) break;
    std::FILE* stream = std::exchange(o.stream_, nullptr);
    bool ok = o.temporary_.empty() || fsync(fileno(stream)) == 0;
    ok = (std::exchange(o.borrowed_, false) || std::fclose(stream) == 0) && ok;
    if (ok && !o.temporary_.empty()) {
      RecordSection section;
      ok = renameat(o.directory_, o.temporary_.c_str(), o.directory_, o.target_.c_str()) == 0;
      if (ok) recorded_name[o.record_][0] = '\0';
    }
    if (!ok) break;
    o.temporary_.clear();
  }
  if (done < outputs.size()) outputs[done]->discard();
  // The new names outlive a power failure too: each directory synced once, best effort.
  std::vector<FileId> synced;
  for (std::size_t i = 0; i < done; ++i) {
    OutputFile& o = *outputs[i];
    if (o.directory_ < 0) continue;
    struct stat st {};
    const bool known = fstat(o.directory_, &st) == 0;
    const FileId id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    if (!known || std::find(synced.begin(), synced.end(), id) == synced.end()) {
      fsync(o.directory_);
      if (known) synced.push_back(id);
    }
    close(std::exchange(o.directory_, -1));
  }
  return done;
}

void OutputFile::discard() noexcept {
  if (stream_ != nullptr && !std::exchange(borrowed_, false)) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) {
    RecordSection section;
    unlinkat(directory_, temporary_.c_str(), 0);
    recorded_name[record_][0] = '\0';
  }
  temporary_.clear();
  if (directory_ >= 0) close(std::exchange(directory_, -1));
}

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (const int s : HANDLED_SIGNALS) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  for (const int s : HANDLED_SIGNALS) {
    // Started ignoring it (nohup, a background job): the caller wants it ignored.
    struct sigaction previous {};
    if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

unsigned processor_count() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::size_t max_name_length() {
  return PATH_MAX - 1;
}

}  // namespace vizezu::app
