// The host operations the front end relies on: directory search with wildcards,
// directory creation, opening files, and the paths they take. On this host both '/' and
// '\' separate directories.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vizezu {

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
// matches itself, case-sensitively. Fills record with the first match and returns the
// search, or returns null when nothing matches. Matches come in byte order of their
// names; a name starting with '.' is matched only by a pattern starting with '.', and
// "." and ".." never are. A pattern without wildcards matches the file or directory of
// that name.
std::unique_ptr<FindHandle> find_first(const std::string& pattern, FindRecord& record);

// Fills record with the next match and returns true, or returns false at the end.
bool find_next(FindHandle& handle, FindRecord& record);

// Ends a search.
void find_close(std::unique_ptr<FindHandle>& handle);

// Creates one directory (not its parents); true on success.
bool make_directory(const std::string& path);

// Opens a file as fopen does ("rb" or "wb"); a directory never opens. Null on failure.
std::FILE* open_file(const std::string& name, const char* mode);

// Whether two names designate the same existing file (same device and inode).
bool same_file(const std::string& a, const std::string& b);

// Whether name holds a wildcard.
bool has_wildcards(const std::string& name);

// Whether name matches pattern ('*' and '?' only).
bool wildcard_match(const std::string& pattern, const std::string& name);

// The name as the file system takes it: every '\' turned into '/'.
std::string host_path(const std::string& name);

inline bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Index just past the last separator of name, or 0 when it holds none.
std::size_t base_name_start(const std::string& name);

// Longest name the program handles: the host's path limit.
std::size_t max_name_length();

}  // namespace vizezu
