// Turns the first SIGINT or SIGTERM into cancellation of a Context. The signals are blocked in
// every thread (construct this before any other thread starts) and read from a signalfd by one
// watcher thread, so they never end the process by themselves.
#pragma once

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

  int signalFd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace kitbag
