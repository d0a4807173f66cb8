// A thread that works beside the command's thread for one call: started as an error value (a
// process or memory limit refuses it) and joined when its owner goes, on every way out.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "core/error.h"

namespace kitbag {

class HelperThread {
 public:
  HelperThread() = default;
  ~HelperThread() { join(); }
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // Runs `work` on a new thread; fails with "failed to start the `what` thread: <reason>".
  Status start(const std::string& what, std::function<void()> work);
  // Waits for the work to end; does nothing when none was started.
  void join();

 private:
  std::thread thread_;
};

}  // namespace kitbag
