// Runs a program, waits for it and appends one line to a log file:
//   <wall ns> <own CPU ns> <CPU ns of the program and everything it waited for>
// where "own" is this process's user and system time (its start-up and the spawn). Its exit
// status is the program's.
//   timed_run LOG PROGRAM ARGS...   runs PROGRAM (found on the search path)
//   NAME ARGS...                    under any other name (a symbolic link): runs the program
//                                   NAME found on $BENCH_PATH, logging to $BENCH_LOG
// The images benchmark puts links named docker, wget and tar first on the search path, so
// that the time spent in those programs can be told apart from their caller's own.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

extern char** environ;

namespace {

long long nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long long cpuNs(int who) {
  rusage u{};
  getrusage(who, &u);
  auto ns = [](const timeval& t) {
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_usec * 1000LL;
  };
  return ns(u.ru_utime) + ns(u.ru_stime);
}

// The first executable NAME in the colon-separated directories of PATH, or "".
std::string lookUp(const char* name, const char* path) {
  std::string dirs(path);
  std::size_t from = 0;
  while (from <= dirs.size()) {
    std::size_t to = dirs.find(':', from);
    if (to == std::string::npos) to = dirs.size();
    std::string candidate = dirs.substr(from, to - from) + "/" + name;
    if (to > from && candidate[0] == '/' && access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const char* self = std::strrchr(argv[0], '/');
  self = self == nullptr ? argv[0] : self + 1;
  const char* log = nullptr;
  char** args = nullptr;
  std::string real;
  if (std::strcmp(self, "timed_run") != 0) {
    const char* path = std::getenv("BENCH_PATH");
    log = std::getenv("BENCH_LOG");
    if (path == nullptr || log == nullptr) {
      std::fprintf(stderr, "%s: BENCH_PATH and BENCH_LOG must be set\n", self);
      return 125;
    }
    real = lookUp(self, path);
    if (real.empty()) {
      std::fprintf(stderr, "%s: not found on BENCH_PATH\n", self);
      return 127;
    }
    argv[0] = real.data();
    args = argv;
  } else {
    if (argc < 3) {
      std::fputs("usage: timed_run LOG PROGRAM ARGS...\n", stderr);
      return 125;
    }
    log = argv[1];
    args = argv + 2;
  }
  const long long start = nowNs();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args, environ) != 0) return 126;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const long long end = nowNs();
  if (FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%lld %lld %lld\n", end - start, cpuNs(RUSAGE_SELF), cpuNs(RUSAGE_CHILDREN));
    std::fclose(f);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
