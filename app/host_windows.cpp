#include "host.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <thread>
#include <utility>

#include "console.h"
#include "temporary_name.h"

namespace vizezu::app {

std::string utf8_from_wide(const wchar_t* text) {
  const int length = static_cast<int>(std::wcslen(text));
  if (length == 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide_from_utf8(const std::string& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
  return out;
}

namespace {

// ---- The temporary a console event must remove. The handler runs on a thread of its
// own, which the system starts; the record is kept in static storage, changed only
// inside a RecordSection. One output is written at a time.

enum : int { IDLE, BUSY, DYING };
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> record_state{IDLE};
std::atomic<int> exit_status{0};
// The temporary's path (empty when there is none) and, while its stream is open, the
// stream's handle: a file open without delete sharing cannot be removed.
wchar_t recorded_name[32768];
HANDLE recorded_handle = nullptr;

[[noreturn]] void remove_recorded_and_exit() {
  if (recorded_handle != nullptr) CloseHandle(recorded_handle);
  if (recorded_name[0] != L'\0') DeleteFileW(recorded_name);
  // Nothing else runs: no library's exit code may wait for a lock another thread holds.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_status.load()));
  for (;;) Sleep(INFINITE);
}

BOOL WINAPI on_console_event(DWORD event) {
  exit_status.store(128 + (event == CTRL_C_EVENT       ? SIGINT
                           : event == CTRL_BREAK_EVENT ? SIGBREAK
                                                       : SIGTERM));
  // With the record at rest it is removed here; a section under way ends the process
  // when it closes; after DYING another event is already ending it. The handler does
  // not return, since returning from a close event ends the process at once.
  if (record_state.exchange(DYING) == IDLE) remove_recorded_and_exit();
  for (;;) Sleep(INFINITE);
}

// While the record changes together with the file it names (created and recorded,
// closed, renamed and cleared), a console event leaves the ending of the process to the
// section's end.
class RecordSection {
 public:
  RecordSection() noexcept {
    int state = IDLE;
    while (!record_state.compare_exchange_weak(state, BUSY)) {
      if (state == DYING) {
        for (;;) Sleep(INFINITE);  // the handler's thread is ending the process
      }
      state = IDLE;
    }
  }
  ~RecordSection() {
    int state = BUSY;
    if (!record_state.compare_exchange_strong(state, IDLE)) remove_recorded_and_exit();
  }
  RecordSection(const RecordSection&) = delete;
  RecordSection& operator=(const RecordSection&) = delete;
};

// Six letters or digits, different from call to call and from process to process.
std::string random_suffix() {
  static uint64_t state = [] {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart) ^ GetTickCount64() << 20 ^
           static_cast<uint64_t>(GetCurrentProcessId()) << 44;
  }();
  return temporary_suffix(state);
}
// Longest name in a directory, in UTF-16 units.
constexpr std::size_t NAME_LIMIT = 255;

// Greedy matching with one backtrack point: the last '*' seen.
bool match_units(const std::wstring& pattern, const std::wstring& name) {
  std::size_t p = 0, n = 0, star = std::wstring::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::wstring::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

std::wstring upper_case(std::wstring text) {
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// The attribute word as the C runtime's search reports it.
unsigned attributes(DWORD a) {
  return a == FILE_ATTRIBUTE_NORMAL ? 0 : static_cast<unsigned>(a);
}

// Removes the temporaries of the output `prefix` names in the directory (empty, or ending
// in a separator) whose writers are gone: no process has the id in their names. A
// process that exists, or that may not be examined, keeps its temporary.
void remove_stale_temporaries(const std::wstring& directory, const std::wstring& prefix) {
  WIN32_FIND_DATAW data;
  const HANDLE search = FindFirstFileW((directory + prefix + L"*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    const std::optional<uint64_t> owner = temporary_owner(name, prefix);
    if (!owner || *owner == GetCurrentProcessId() || *owner > UINT32_MAX) continue;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(*owner));
    if (process != nullptr) {
      CloseHandle(process);
      continue;
    }
    if (GetLastError() == ERROR_INVALID_PARAMETER) DeleteFileW((directory + name).c_str());
  } while (FindNextFileW(search, &data));
  FindClose(search);
}

}  // namespace

std::string host_path(const std::string& name) {
  std::string p = name;
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

std::string name_key(const std::string& name) {
  return utf8_from_wide(upper_case(wide_from_utf8(host_path(name))).c_str());
}

std::size_t base_name_start(const std::string& name) {
  const std::size_t i = name.find_last_of("/\\");
  if (i != std::string::npos) return i + 1;
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return drive ? 2 : 0;
}

bool wildcard_match(const std::string& pattern, const std::string& name) {
  return match_units(upper_case(wide_from_utf8(pattern)), upper_case(wide_from_utf8(name)));
}

std::unique_ptr<FindHandle> find_first(const std::string& pattern, FindRecord& record) {
  const std::size_t split = base_name_start(pattern);
  const std::string last = pattern.substr(split);
  auto handle = std::make_unique<FindHandle>();
  if (!has_wildcards(last)) {
    // Also a root or a name ending in a separator, which a search would not find.
    const DWORD a = GetFileAttributesW(wide_from_utf8(host_path(pattern)).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return nullptr;
    handle->matches.push_back({attributes(a), last});
  } else {
    _wfinddata64_t data;
    const intptr_t search = _wfindfirst64(wide_from_utf8(host_path(pattern)).c_str(), &data);
    if (search == -1) return nullptr;
    do {
      const std::string name = utf8_from_wide(data.name);
      if (name == "." || name == "..") continue;
      if (name[0] == '.' && last[0] != '.') continue;
      // The system's search also matches short 8.3 aliases ("*.wav" finds "a.wave"):
      // only the names themselves count.
      if (!wildcard_match(last, name)) continue;
      handle->matches.push_back({data.attrib, name});
    } while (_wfindnext64(search, &data) == 0);
    _findclose(search);
  }
  if (handle->matches.empty()) return nullptr;
  record = handle->matches[0];
  handle->next = 1;
  return handle;
}

bool make_directory(const std::string& path) {
  return _wmkdir(wide_from_utf8(host_path(path)).c_str()) == 0;
}

bool remove_file(const std::string& name) {
  return _wremove(wide_from_utf8(host_path(name)).c_str()) == 0;
}

bool is_regular_file(const std::string& name) {
  const DWORD a = GetFileAttributesW(wide_from_utf8(host_path(name)).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::FILE* standard_input() {
  static const bool binary = _setmode(_fileno(stdin), _O_BINARY) != -1;
  (void)binary;
  return stdin;
}

std::FILE* anonymous_file() {
  wchar_t directory[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, directory) == 0 ||
      GetTempFileNameW(directory, L"vzz", 0, name) == 0) {
    return nullptr;
  }
  // Temporary and deleted when closed.
  return _wfopen(name, L"w+bTD");
}

bool standard_output_is_terminal() {
  return _isatty(_fileno(stdout)) != 0;
}

void OutputFile::open_standard_output() {
  discard();
  (void)console();  // standard output in binary mode
  stream_ = stdout;
  borrowed_ = true;
}

std::FILE* open_file(const std::string& name, const char* mode) {
  std::FILE* f = _wfopen(wide_from_utf8(host_path(name)).c_str(), wide_from_utf8(mode).c_str());
  if (f == nullptr) return nullptr;
  struct _stat64 st;
  if (_fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFDIR) != 0) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

void return_freed_memory() {}

std::optional<FileId> file_id(const std::string& name) {
  // No access asked for: only the file's identity is read, whoever has it open.
  const HANDLE h = CreateFileW(wide_from_utf8(host_path(name)).c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

bool OutputFile::open(const std::string& name, StaleTemporaries*) {
  discard();
  written_ = handed_ = 0;
  times_.reset();
  const std::string path = host_path(name);
  const std::size_t split = base_name_start(path);
  const std::string directory = path.substr(0, split);
  const std::wstring final_name = wide_from_utf8(path.substr(split));
  if (final_name.empty() || final_name.size() > NAME_LIMIT) return false;
  const std::wstring wide_path = wide_from_utf8(path);

  // Opened for writing without being changed: refused as fopen "wb" would refuse it
  // (read-only, denied, a directory, in use without write sharing).
  const HANDLE existing = CreateFileW(wide_path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  if (existing == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return false;
  } else {
    const DWORD type = GetFileType(existing);
    CloseHandle(existing);
    if (type != FILE_TYPE_DISK) {
      // A device or a pipe has no contents to keep and cannot be renamed over.
      stream_ = open_file(name, "wb");
      return stream_ != nullptr;
    }
  }

  const std::wstring prefix =
      temporary_prefix(final_name, NAME_LIMIT, std::wstring(L"."), std::wstring(L".vizezu-"));
  remove_stale_temporaries(wide_from_utf8(directory), prefix);
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  for (int attempt = 0;; ++attempt) {
    std::wstring candidate = wide_from_utf8(directory) + prefix + pid + L'-';
    candidate += wide_from_utf8(random_suffix());
    if (candidate.size() >= std::size(recorded_name)) return false;
    RecordSection section;
    // The name is taken exclusively first; the stream then opens the file made.
    const HANDLE made = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_FILE_EXISTS || attempt == 100) return false;
      continue;
    }
    CloseHandle(made);
    std::wmemcpy(recorded_name, candidate.c_str(), candidate.size() + 1);
    temporary_ = utf8_from_wide(candidate.c_str());
    target_ = path;
    // Readable too: a decoder that learns at the end what goes in front of the audio
    // moves the audio within the file.
    stream_ = _wfopen(candidate.c_str(), L"wb+");
    if (stream_ == nullptr) break;
    recorded_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
    return true;
  }
  discard();
  return false;
}

std::size_t OutputFile::write(const void* bytes, std::size_t size) {
  const std::size_t n = size == 0 ? 0 : std::fwrite(bytes, 1, size, stream_);
  written_ += n;
  return n;
}

std::optional<FileStamp> file_stamp(std::FILE* file) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  // The time of last writing, in units of 100 ns.
  const uint64_t written =
      uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime;
  return FileStamp{uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
                   static_cast<int64_t>(written / 10000000),
                   static_cast<int64_t>(written % 10000000 * 100)};
}

namespace {

// A time in the system's units of 100 ns since 1601, from seconds and nanoseconds since
// 1970.
FILETIME file_time(int64_t seconds, int64_t nanoseconds) {
  const uint64_t units = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000u +
                         static_cast<uint64_t>(nanoseconds / 100);
  return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

}  // namespace

std::optional<FileTimes> file_times(std::FILE* file) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  FILETIME access, write;
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileTime(handle, nullptr, &access, &write)) {
    return std::nullopt;
  }
  const auto split = [](const FILETIME& t, int64_t& seconds, int64_t& nanoseconds) {
    const uint64_t units = uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime;
    seconds = static_cast<int64_t>(units / 10000000u) - 11644473600LL;
    nanoseconds = static_cast<int64_t>(units % 10000000u * 100);
  };
  FileTimes times;
  split(access, times.access_seconds, times.access_nanoseconds);
  split(write, times.change_seconds, times.change_nanoseconds);
  return times;
}

std::size_t OutputFile::commit_all(std::span<OutputFile* const> outputs) {
  std::size_t done = 0;
  while (done < outputs.size() && outputs[done]->commit()) ++done;
  return done;
}

bool OutputFile::commit() {
  if (stream_ == nullptr) return false;
  bool ok = std::ferror(stream_) == 0 && std::fflush(stream_) == 0;
  if (ok && times_ && !temporary_.empty()) {
    const FILETIME access = file_time(times_->access_seconds, times_->access_nanoseconds);
    const FILETIME write = file_time(times_->change_seconds, times_->change_nanoseconds);
    ok = SetFileTime(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_))), nullptr, &access,
                     &write) != 0;
  }
  if (ok && !temporary_.empty()) ok = _commit(_fileno(stream_)) == 0;
  {
    RecordSection section;
    recorded_handle = nullptr;
    std::FILE* stream = std::exchange(stream_, nullptr);
    ok = (std::exchange(borrowed_, false) || std::fclose(stream) == 0) && ok;
  }
  if (ok && !temporary_.empty()) {
    RecordSection section;
    ok = MoveFileExW(wide_from_utf8(temporary_).c_str(), wide_from_utf8(target_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (ok) recorded_name[0] = L'\0';
  }
  if (!ok) {
    discard();
    return false;
  }
  temporary_.clear();
  return true;
}

void OutputFile::discard() noexcept {
  if (stream_ == nullptr && temporary_.empty()) return;
  RecordSection section;
  recorded_handle = nullptr;
  std::FILE* stream = std::exchange(stream_, nullptr);
  if (stream != nullptr && !std::exchange(borrowed_, false)) std::fclose(stream);
  if (!temporary_.empty()) DeleteFileW(recorded_name);
  recorded_name[0] = L'\0';
  temporary_.clear();
}

void install_signal_handlers() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

unsigned processor_count() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

uint64_t physical_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

std::optional<std::string> environment(const char* name) {
  const wchar_t* value = _wgetenv(wide_from_utf8(name).c_str());
  if (value == nullptr) return std::nullopt;
  return utf8_from_wide(value);
}

std::size_t max_name_length() {
  // MAX_PATH UTF-16 units, at most three UTF-8 bytes each.
  return 3 * (MAX_PATH - 1);
}

}  // namespace vizezu::app
