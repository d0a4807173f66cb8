// Turns the first SIGINT, SIGTERM or SIGHUP into cancellation of a Context; a second one ends
// the process at once with status 1 (forcedExit), after killing the external program that
// runs. The signals are blocked in every thread (construct this before any other thread starts)
// and read from a signalfd by one watcher thread, so they never end the process by themselves.
// A SIGHUP that was ignored at start-up (nohup) stays ignored. The first signal is kept with
// its sender (`first()`), so that a run nobody meant to stop can name who stopped it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <optional>
#include <thread>

#include "core/context.h"
#include "core/error.h"
#include "core/unique_fd.h"

namespace kitbag {

// The signal that cancelled the context and who sent it, as the kernel reports it: the
// sender's process (in kitbag's PID namespace) and user, both 0 for a signal the kernel sent
// itself (a terminal's interrupt or hangup).
struct ReceivedSignal {
  int signal = 0;
  pid_t pid = 0;
  uid_t uid = 0;
};

class SignalWatcher {
 public:
  // When a descriptor or the thread cannot be made (a resource limit), `failure` says which,
  // nothing watches and the signal mask is left as it was.
  explicit SignalWatcher(Context& ctx);
  ~SignalWatcher();  // stops the watcher and restores the previous signal mask
  const Status& failure() const noexcept { return failure_; }
  // The first signal taken, once it has cancelled the context; nothing before.
  std::optional<ReceivedSignal> first() const noexcept;
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  void watch(Context& ctx);
  void release();  // closes the descriptors and unblocks the signals

  sigset_t watched_;
  UniqueFd signalFd_;
  UniqueFd stopFd_;
  std::thread thread_;
  Status failure_;
  ReceivedSignal first_;  // written by the watcher before `taken_`, read after it
  std::atomic<bool> taken_{false};
};

}  // namespace kitbag
