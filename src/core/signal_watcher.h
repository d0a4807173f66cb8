// Turns the first SIGINT, SIGTERM or SIGHUP into cancellation of a Context; a second one ends
// the process at once with status 1, after killing the external program that runs. The
// signals are blocked in every thread (construct this before any other thread starts) and
// read from a signalfd by one watcher thread, so they never end the process by themselves.
// A SIGHUP that was ignored at start-up (nohup) stays ignored.
#pragma once

#include <signal.h>

#include <thread>

#include "core/context.h"

namespace kitbag {

class SignalWatcher {
 public:
  explicit SignalWatcher(Context& ctx);
  ~SignalWatcher();  // stops the watcher and restores the previous signal mask
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  void watch(Context& ctx);

  sigset_t watched_;
  int signalFd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace kitbag
