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

// Kills the registered program, if any, with SIGKILL, from any thread, for a process about to
// end: the registration stays locked from then on, so the program cannot be reaped, nor a new
// one registered, before the end.
void killRunningChildForGood();

}  // namespace kitbag
