#include "app/host.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace vizezu {

namespace {

unsigned attributes(const struct stat& st) {
  unsigned a = S_ISDIR(st.st_mode) ? ATTRIB_DIRECTORY : ATTRIB_ARCHIVE;
  if ((st.st_mode & S_IWUSR) == 0) a |= ATTRIB_READONLY;
  return a;
}

}  // namespace

std::string host_path(const std::string& name) {
  std::string p = name;
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::size_t base_name_start(const std::string& name) {
  const std::size_t i = name.find_last_of("/\\");
  return i == std::string::npos ? 0 : i + 1;
}

bool has_wildcards(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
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

bool find_next(FindHandle& handle, FindRecord& record) {
  if (handle.next >= handle.matches.size()) return false;
  record = handle.matches[handle.next++];
  return true;
}

void find_close(std::unique_ptr<FindHandle>& handle) {
  handle.reset();
}

bool make_directory(const std::string& path) {
  return mkdir(host_path(path).c_str(), 0777) == 0;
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

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(host_path(a).c_str(), &sa) != 0 || stat(host_path(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::size_t max_name_length() {
  return PATH_MAX - 1;
}

}  // namespace vizezu
