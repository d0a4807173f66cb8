// /proc/self/task/TID/syscall holds the number of the system call a blocked thread is in and
// its arguments in hex; a running thread reads "running".
#include "testing/blocked_call.h"

#include <sys/syscall.h>

#include <fstream>
#include <string>

namespace kitbag::testing {

std::optional<BlockedCall> blockedCall(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  BlockedCall call;
  std::string first;
  if (!(in >> call.number >> first)) return std::nullopt;
  call.first = static_cast<std::uintptr_t>(std::stoull(first, nullptr, 16));
  return call;
}

bool waitsOnFutex(pid_t tid) {
  const std::optional<BlockedCall> call = blockedCall(tid);
  return call && call->number == SYS_futex;
}

bool waitsOnFutexWithin(pid_t tid, const void* object, std::size_t size) {
  const std::optional<BlockedCall> call = blockedCall(tid);
  const auto begin = reinterpret_cast<std::uintptr_t>(object);
  return call && call->number == SYS_futex && call->first >= begin && call->first < begin + size;
}

}  // namespace kitbag::testing
