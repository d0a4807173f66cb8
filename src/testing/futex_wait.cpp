// /proc/self/task/TID/syscall holds the number of the system call a blocked thread is in and
// its arguments in hex; the first argument of a futex wait is the word waited on. A running
// thread reads "running".
#include "testing/futex_wait.h"

#include <sys/syscall.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace kitbag::testing {

bool waitsOnFutexWithin(pid_t tid, const void* object, std::size_t size) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long call = -1;
  std::string word;
  if (!(in >> call >> word) || call != SYS_futex) return false;
  const auto at = static_cast<std::uintptr_t>(std::stoull(word, nullptr, 16));
  const auto begin = reinterpret_cast<std::uintptr_t>(object);
  return at >= begin && at < begin + size;
}

}  // namespace kitbag::testing
