// /proc/self/task/TID/syscall holds the number of the system call a blocked thread is in and
// its arguments in hex; the first argument of a futex wait is the word waited on. A running
// thread reads "running".
#include "testing/futex_wait.h"

#include <sys/syscall.h>

#include <fstream>
#include <string>

namespace kitbag::testing {

std::optional<std::uintptr_t> futexWaitedOn(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long call = -1;
  std::string word;
  if (!(in >> call >> word) || call != SYS_futex) return std::nullopt;
  return static_cast<std::uintptr_t>(std::stoull(word, nullptr, 16));
}

bool waitsOnFutexWithin(pid_t tid, const void* object, std::size_t size) {
  const std::optional<std::uintptr_t> at = futexWaitedOn(tid);
  const auto begin = reinterpret_cast<std::uintptr_t>(object);
  return at && *at >= begin && *at < begin + size;
}

}  // namespace kitbag::testing
