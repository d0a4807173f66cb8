#include "core/context.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace kitbag {

Context::Context() : eventFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Without it cancellation could not wake a waiting step; there is no sane way to go on.
  if (eventFd_ < 0) std::abort();
}

Context::~Context() { close(eventFd_); }

void Context::cancel() noexcept {
  if (!source_.request_stop()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(eventFd_, &one, sizeof one);
}

Error canceledError() { return Error("context canceled"); }

}  // namespace kitbag
