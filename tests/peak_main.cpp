// Runs a program and reports its peak resident memory: `vizezu_peak REPORT PROGRAM
// [ARG...]` starts PROGRAM from this small process, waits for it, writes its peak in KiB
// to the file REPORT and ends with its exit status (128 + the signal that ended it).
// The tests start the program through it because a child's peak counts what it held
// before it started the program: a copy of whoever forked it, here only this process.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) return 125;
  const pid_t pid = fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 125;
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) return 125;
  std::fprintf(report, "%ld\n", usage.ru_maxrss);
  if (std::fclose(report) != 0) return 125;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
