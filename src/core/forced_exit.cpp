#include "core/forced_exit.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>

#include "core/running_child.h"

namespace kitbag {

namespace {

std::atomic<ForcedExitCleanup> cleanupHook{nullptr};

}  // namespace

void setForcedExitCleanup(ForcedExitCleanup cleanup) { cleanupHook = cleanup; }

void forcedExit(std::string_view report) {
  killRunningChildForGood();
  if (const ForcedExitCleanup cleanup = cleanupHook.load()) cleanup();
  writeWithoutWaiting(STDERR_FILENO, report);
  _exit(1);
}

void outOfMemory() { forcedExit("Error: out of memory\n"); }

void writeWithoutWaiting(int fd, std::string_view text) {
  while (!text.empty()) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return;
    const ssize_t n = write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace kitbag
