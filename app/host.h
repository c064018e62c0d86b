// The host operations the front end relies on: directory search with wildcards,
// directory creation, opening files, outputs that appear only when complete, and the
// paths they take. Both '/' and '\' separate directories. Names are UTF-8; the
// implementations are host_posix.cpp and host_windows.cpp.
#pragma once

#include <compare>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vizezu/vizezu.hpp"

namespace vizezu::app {

// The attribute word of a match: a directory is 16, or 17 when its owner may not write
// to it (read-only); anything else never has the value 16.
inline constexpr unsigned ATTRIB_READONLY = 1;
inline constexpr unsigned ATTRIB_DIRECTORY = 16;
inline constexpr unsigned ATTRIB_ARCHIVE = 32;

struct FindRecord {
  unsigned attrib = 0;
  std::string name;  // the name alone, without directory
};

struct FindHandle {
  std::vector<FindRecord> matches;
  std::size_t next = 0;
};

// Starts a search for the names matching pattern, whose last component may hold '*'
// (any run of characters, also none) and '?' (one character); every other character
// matches itself, case-sensitively (on Windows, ignoring case; a pattern may start with
// a drive, "c:*.wav"). Fills record with the first match and returns the search, or
// returns null when nothing matches. Matches come in byte order of their names (on
// Windows, in the file system's order); a name starting with '.' is matched only by a
// pattern starting with '.', and "." and ".." never are. A pattern without wildcards
// matches the file or directory of that name.
std::unique_ptr<FindHandle> find_first(const std::string& pattern, FindRecord& record);

// Fills record with the next match and returns true, or returns false at the end.
bool find_next(FindHandle& handle, FindRecord& record);

// Ends a search.
void find_close(std::unique_ptr<FindHandle>& handle);

// Creates one directory (not its parents); true on success.
bool make_directory(const std::string& path);

// Removes a file; true on success.
bool remove_file(const std::string& name);

// Whether name designates a regular file (not a directory, a pipe or a device), which
// may be opened and read without waiting for anyone.
bool is_regular_file(const std::string& name);

// The name that stands for standard input, or standard output as the output path.
inline constexpr const char* STANDARD_STREAM = "-";

// Standard input, read whole into an anonymous temporary file (in TMPDIR, or the
// system's temporary directory), which is returned at its start: a stream or a WAV file
// from a pipe then converts as a file does, whatever it leaves open. Null when reading
// or writing failed (*read_failed tells which).
std::FILE* spool_standard_input(bool* read_failed);

// Standard input as it is, in binary mode.
std::FILE* standard_input();

// A new file for reading and writing that has no name (removed once closed), in TMPDIR
// or the system's temporary directory; null when none can be made.
std::FILE* anonymous_file();

// Whether standard output is a terminal.
bool standard_output_is_terminal();

// Opens a file as fopen does ("rb" or "wb"); a directory never opens. Null on failure.
std::FILE* open_file(const std::string& name, const char* mode);

// What tells files apart: device and inode (on Windows, volume serial number and file
// index).
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};

// The file a name designates, after following links; nothing when it cannot be examined
// (it does not exist, a directory on the way may not be searched).
std::optional<FileId> file_id(const std::string& name);

// Whether two names designate the same existing file.
bool same_file(const std::string& a, const std::string& b);

// What changes when a regular file is written to: its size and its time of last change.
struct FileStamp {
  uint64_t size = 0;
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of an open regular file; nothing for a pipe, a device or a file that cannot
// be examined.
std::optional<FileStamp> file_stamp(std::FILE* file);

// A file's times of last access and last change, as the system keeps them.
struct FileTimes {
  int64_t access_seconds = 0, access_nanoseconds = 0;
  int64_t change_seconds = 0, change_nanoseconds = 0;
};

// The times of an open regular file; nothing for a pipe or a device.
std::optional<FileTimes> file_times(std::FILE* file);

// Outputs that may be uncommitted at once, each in its temporary: while a group of up to
// COMMIT_GROUP is committed on a thread of its own, the next two are written. (On
// Windows, one at a time.)
inline constexpr int COMMIT_GROUP = 16;
#ifdef _WIN32
inline constexpr int OUTPUTS_AT_ONCE = 1;
#else
inline constexpr int OUTPUTS_AT_ONCE = COMMIT_GROUP + 2;
#endif

// The temporaries that killed runs left, found by listing each directory once in a run
// instead of once for every output written there: a library of thousands of files in one
// directory would otherwise be listed thousands of times. Used by one thread at a time.
struct StaleTemporaries {
  struct Directory {
    FileId id;
    std::vector<std::string> names;  // temporaries whose writers were gone when listed
  };
  std::vector<Directory> directories;
};

// An output being written. It is written under a hidden temporary name in its own
// directory (".NAME.vizezu-PID-XXXXXX"; opening removes those of NAME whose process is
// gone) and takes its name only when commit() succeeds, replacing whatever had the
// name; until then, and whenever it is not committed, a file that had the name is
// untouched. A name designating a device or a pipe, which cannot be replaced, is written
// in place. The object removes an uncommitted temporary when destroyed, and the signal
// handlers (install_signal_handlers) remove it when the process is interrupted. At most
// OUTPUTS_AT_ONCE are open at once (open() fails beyond); commit() may run on another
// thread than the one that wrote the output.
// Symbolic links are followed on POSIX systems; on Windows a link is replaced.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Starts the output of that name, as fopen "wb" would, without touching an existing
  // file: false where fopen would fail (an existing file that may not be written, a
  // directory), or where the temporary cannot be made.
  // With `stale`, the directory is listed only the first time an output of the run goes
  // there (on Windows the system lists only the temporaries of NAME, and it is unused).
  bool open(const std::string& name, StaleTemporaries* stale = nullptr);

  // Writes to standard output, in binary mode; committing flushes it.
  void open_standard_output();

  // Where the converter writes.
  std::FILE* stream() const { return stream_; }

  // Writes through stream(). On Linux a temporary's filled part is handed to the
  // system's writeback every few MiB, so that commit's sync finds little left to wait for.
  std::size_t write(const void* bytes, std::size_t size);

  // A temporary can be read back and written anywhere before it is committed (written in
  // place, a device or a pipe cannot). Both return the bytes transferred. write() must
  // not follow write_at().
  bool rewritable() const { return stream_ != nullptr && !temporary_.empty(); }
  std::size_t read_at(uint64_t offset, void* bytes, std::size_t size);
  std::size_t write_at(uint64_t offset, const void* bytes, std::size_t size);

  // Times the output takes when it is committed (a temporary only).
  void keep_times(const FileTimes& times) { times_ = times; }

  // Checks the stream's error indicator, flushes the file, gives it the times asked for,
  // syncs it, then gives it its name and syncs its directory. False when any of that
  // fails; the output is then discarded.
  bool commit();

  // Commits outputs in their order as commit() does each, their data synced together
  // (on Linux, one pass of the system's writeback for them all, then each file's own
  // sync, which finds little left to write but reports its errors) and each directory
  // once after the renames. Returns how many were committed: the first that could not
  // be is discarded, and those after it are left uncommitted, under their temporaries.
  static std::size_t commit_all(std::span<OutputFile* const> outputs);

  // Closes the stream and removes the temporary; the output's name is untouched.
  void discard() noexcept;

 private:
  std::FILE* stream_ = nullptr;
  bool borrowed_ = false;  // standard output: flushed, never closed
  int directory_ = -1;     // POSIX: the final file's directory, open while a temporary exists
  std::string temporary_;  // name in directory_ (Windows: path); empty when written in place
  std::string target_;     // the final file's name in directory_ (Windows: path)
  int record_ = -1;        // POSIX: its place in what the signal handlers remove
  std::optional<FileTimes> times_;
  uint64_t written_ = 0;  // bytes written through write()
  uint64_t handed_ = 0;   // of which handed to the writeback
};

// The converters' sink over an output.
class OutputSink final : public ByteSink {
 public:
  explicit OutputSink(OutputFile& file) : file_(file) {}
  std::size_t write(const void* bytes, std::size_t size) override {
    return file_.write(bytes, size);
  }
  bool rewritable() const override { return file_.rewritable(); }
  std::size_t read_at(uint64_t offset, void* bytes, std::size_t size) override {
    return file_.read_at(offset, bytes, size);
  }
  std::size_t write_at(uint64_t offset, const void* bytes, std::size_t size) override {
    return file_.write_at(offset, bytes, size);
  }

 private:
  OutputFile& file_;
};

// Handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE that remove the temporaries of the
// outputs not yet committed and end the process with status 128 + the signal; a signal the
// process was started ignoring stays ignored. SIGXFSZ is ignored, so that a file size
// limit fails a write instead of ending the process. On Windows, one console handler
// does the same for Ctrl-C (status 128 + SIGINT), Ctrl-Break (128 + SIGBREAK) and the
// closing of the console, logoff or shutdown (128 + SIGTERM).
void install_signal_handlers();

// Makes the allocator give large blocks back to the system when they are freed, so that
// the process's resident memory follows what the conversion holds, as its memory limit
// counts it. (The Windows heap does so by itself.)
void return_freed_memory();

// Whether name holds a wildcard.
bool has_wildcards(const std::string& name);

// Whether name matches pattern ('*' and '?' only; on Windows ignoring case, '?' being one
// UTF-16 unit).
bool wildcard_match(const std::string& pattern, const std::string& name);

// The name as the file system takes it: every '\' turned into '/' (on Windows, every '/'
// into '\').
std::string host_path(const std::string& name);

// The form in which two names are equal when the file system takes them for one name:
// the host path, and on Windows, whose names ignore case, in upper case too.
std::string name_key(const std::string& name);

inline bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Index just past the last separator of name (or, on Windows, of a drive prefix "c:"),
// or 0 when it holds none.
std::size_t base_name_start(const std::string& name);

// The processors this process may run on: one worker thread each.
unsigned processor_count();

// Bytes of physical memory, or 0 when the host does not say.
uint64_t physical_memory();

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> environment(const char* name);

// Longest name the program handles: the host's path limit.
std::size_t max_name_length();

#ifdef _WIN32
// Conversions between the program's UTF-8 and the UTF-16 of the system's calls; an
// invalid sequence becomes U+FFFD.
std::string utf8_from_wide(const wchar_t* text);
std::wstring wide_from_utf8(const std::string& text);
#endif

}  // namespace vizezu::app
