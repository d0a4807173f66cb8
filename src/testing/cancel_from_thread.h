// Cancelling a context from another thread once the code under test has reached the point a
// test waits for: a stand-in announcing itself on a FIFO, or a server handler raising a flag.
// Every wait is bounded, so a test whose event never comes still ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/context.h"

namespace kitbag::testing {

// A flag one thread raises and another waits for.
class Flag {
 public:
  void raise();
  // True when raised within `limit`.
  bool waitFor(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable raised_;
  bool up_ = false;
};

// What a writer put into the FIFO at `path`, once it is readable (at most `limit`); empty when
// nothing came.
std::string awaitFifo(const std::string& path,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs `waitFor` on a thread of its own, then cancels `ctx`; join() (or the destructor) waits
// for that thread.
class CancelFromThread {
 public:
  CancelFromThread(Context& ctx, std::function<void()> waitFor);
  ~CancelFromThread();
  CancelFromThread(const CancelFromThread&) = delete;
  CancelFromThread& operator=(const CancelFromThread&) = delete;
  void join();

 private:
  std::thread thread_;
};

}  // namespace kitbag::testing
