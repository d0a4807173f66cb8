/*
 * Cancellation reaches the work in two forms, a stop state and a readable eventfd, and cancel()
 * sets both.
 */
#include "core/context.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace kitbag {

Context::Context() : eventFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Without it cancellation could not wake a waiting step.
  if (!eventFd_.valid()) {
    failure_ = Error("failed to create the cancellation context: eventfd: " +
                     std::string(std::strerror(errno)));
  }
}

void Context::cancel() noexcept {
  // Only the first call gets true here, so the counter is written once. Stop callbacks run inside
  // this call, before the descriptor turns readable.
  if (!source_.request_stop()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(eventFd_.get(), &one, sizeof one);
}

void Context::setHeartbeat(std::function<void()> beat, std::chrono::milliseconds interval) {
  beat_ = std::move(beat);
  heartbeatMs_ = static_cast<int>(interval.count());
  heartbeatThread_ = std::this_thread::get_id();
}

Error canceledError() { return Error("context canceled"); }

}  // namespace kitbag
