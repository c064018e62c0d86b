// Running the built program from the end-to-end tests: a fresh directory, the program
// started in it with its output channels on pipes, and what it leaves behind.
#pragma once

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vizezu::testing {

namespace fs = std::filesystem;

// A new directory under the system's temporary directory, removed with all it holds.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vizezu-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 + the signal that ended it
};

// The program running in a directory; the caller holds the read ends of its standard
// output and error, so it stalls once it has printed more than a pipe holds.
struct Started {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// It starts as from an interactive shell, with no signal blocked or ignored but those
// listed in `ignored`.
// `launcher`, when given, is a program that starts the program itself, with the
// arguments `launcher_args`, then the program's path and args.
inline Started start_program(const fs::path& dir, const std::vector<std::string>& args,
                             const std::vector<int>& ignored = {},
                             const std::map<std::string, std::string>& environment = {},
                             const std::string& launcher = "",
                             const std::vector<std::string>& launcher_args = {}) {
  std::vector<char*> argv;
  if (!launcher.empty()) {
    argv.push_back(const_cast<char*>(launcher.c_str()));
    for (const std::string& a : launcher_args) argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(const_cast<char*>(VIZEZU_BINARY));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2], err[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  if (pipe(err) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // The texts' own bytes: a UTF-8 locale draws the separator in UTF-8.
    setenv("LC_ALL", "C", 1);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
    for (const int s : ignored) signal(s, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    close(out[1]);
    close(err[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  return {pid, out[0], err[0]};
}

// Reads what is left of both channels (a channel already closed, -1, is skipped), then
// waits for the program's end (pid is -1 afterwards).
inline Outcome finish_program(Started& started) {
  Outcome r;
  pollfd fds[2] = {{started.out, POLLIN, 0}, {started.err, POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = (started.out >= 0) + (started.err >= 0);
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  started.out = started.err = -1;
  int status = 0;
  waitpid(std::exchange(started.pid, -1), &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Runs the program in dir with args, collecting both output channels.
inline Outcome run_program(const fs::path& dir, const std::vector<std::string>& args) {
  Started started = start_program(dir, args);
  return finish_program(started);
}

// Every entry below dir: a directory as "<dir>", a link as "-> " and where it points
// (never followed: it may lead to a device), a file as its contents.
inline std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> t;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string& entry = t[fs::relative(e.path(), dir).string()];
    if (e.is_symlink()) {
      entry = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      entry = "<dir>";
    } else {
      std::ifstream f(e.path(), std::ios::binary);
      entry.assign(std::istreambuf_iterator<char>(f), {});
    }
  }
  return t;
}

// The program's temporary files below dir (".<name>.vizezu-XXXXXX"), with their sizes.
inline std::map<std::string, uintmax_t> temporaries(const fs::path& dir) {
  std::map<std::string, uintmax_t> found;
  std::error_code ec;  // a temporary may be renamed while the directory is read
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".") && name.find(".vizezu-") != std::string::npos) {
      std::error_code size_ec;
      const uintmax_t size = fs::file_size(it->path(), size_ec);
      found[fs::relative(it->path(), dir).string()] = size_ec ? 0 : size;
    }
  }
  return found;
}

}  // namespace vizezu::testing
