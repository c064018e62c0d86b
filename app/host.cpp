// The parts of the host layer that are the same on every system.
#include "app/host.h"

namespace vizezu {

bool has_wildcards(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

bool find_next(FindHandle& handle, FindRecord& record) {
  if (handle.next >= handle.matches.size()) return false;
  record = handle.matches[handle.next++];
  return true;
}

void find_close(std::unique_ptr<FindHandle>& handle) {
  handle.reset();
}

bool same_file(const std::string& a, const std::string& b) {
  const std::optional<FileId> ia = file_id(a);
  return ia && ia == file_id(b);
}

}  // namespace vizezu
