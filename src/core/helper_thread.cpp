/*
 * Runs one thread at a time and reports a refused start as an Error value.
 */
#include "core/helper_thread.h"

#include <cstring>
#include <system_error>

namespace kitbag {

Status HelperThread::start(const std::string& what, std::function<void()> work) {
  // Assigning over a std::thread that is still joinable would end the process.
  join();
  try {
    thread_ = std::thread(std::move(work));
  } catch (const std::system_error& e) {
    return Error("failed to start the " + what + " thread: " + std::strerror(e.code().value()));
  }
  return std::nullopt;
}

void HelperThread::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace kitbag
