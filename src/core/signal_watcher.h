// Turns the first SIGINT, SIGTERM or SIGHUP into cancellation of a Context; a second one ends
// the process at once with status 1 (forcedExit), after killing the external program that
// runs. The
// signals are blocked in every thread (construct this before any other thread starts) and
// read from a signalfd by one watcher thread, so they never end the process by themselves.
// A SIGHUP that was ignored at start-up (nohup) stays ignored.
#pragma once

#include <signal.h>

#include <thread>

#include "core/context.h"
#include "core/error.h"
#include "core/unique_fd.h"

namespace kitbag {

class SignalWatcher {
 public:
  // When a descriptor or the thread cannot be made (a resource limit), `failure` says which,
  // nothing watches and the signal mask is left as it was.
  explicit SignalWatcher(Context& ctx);
  ~SignalWatcher();  // stops the watcher and restores the previous signal mask
  const Status& failure() const noexcept { return failure_; }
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
};

}  // namespace kitbag
