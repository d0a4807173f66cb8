// The external program that the thread of work is waiting for, if any, so that a forced end
// of kitbag (a second interrupt) can kill it first instead of leaving it behind.
#pragma once

#include <sys/types.h>

namespace kitbag {

// Registers `pid` for its lifetime. The pid must stay unreaped until this is destroyed, so a
// kill through the registration can never reach a recycled pid.
class RunningChild {
 public:
  explicit RunningChild(pid_t pid);
  ~RunningChild();
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
};

// Kills the registered program, if any, with SIGKILL and ends the process with status 1 at
// once, from any thread.
[[noreturn]] void killRunningChildAndExit();

}  // namespace kitbag
