/*
 * Forks a child, caps its address space at present use plus the given room, runs the body there
 * and brings the result back in the exit status, so that the test process itself is never limited.
 */
#include "support/address_limit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport {

uint64_t address_space_in_use() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  // The first field of statm is the total size, counted in pages.
  unsigned long pages = 0;
  const int got = std::fscanf(f, "%lu", &pages);
  std::fclose(f);
  return got == 1 ? uint64_t{pages} * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

ChildResult run_limited(uint64_t room, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit limit{};
    // The limit covers the whole address space, so present use is added.
    limit.rlim_cur = limit.rlim_max = address_space_in_use() + room;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(250);
    int r = 0;
    try {
      r = body();
    } catch (...) {
      _exit(251);  // an exception came out through the C API
    }
    // Exit statuses are 0..255: negative codes travel as their magnitude, success as 200.
    _exit(r >= 0 ? 200 : (-r) & 0x7F);
  }
  ChildResult out;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    out.how = "no child";
  } else if (WIFSIGNALED(status)) {
    out.how = "killed by signal " + std::to_string(WTERMSIG(status));
  } else if (WEXITSTATUS(status) == 251) {
    out.how = "an exception escaped the C API";
  } else if (WEXITSTATUS(status) == 250) {
    out.how = "setrlimit failed";
  } else {
    out.returned = true;
    // A body returning -12 exits with 12 and is read back as -12.
    out.code = WEXITSTATUS(status) == 200 ? 0 : -WEXITSTATUS(status);
  }
  return out;
}

}  // namespace testsupport
