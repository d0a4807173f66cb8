/*
 * Lets a test act at a known point of the code under test: a helper thread runs a wait, on a FIFO
 * or a Flag for instance, and then cancels the context.
 */
#include "testing/cancel_from_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kitbag::testing {

void Flag::raise() {
  std::lock_guard lock(mutex_);
  up_ = true;
  raised_.notify_all();
}

bool Flag::waitFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate covers a raise that came before the wait as well as spurious wake-ups.
  return raised_.wait_for(lock, limit, [this] { return up_; });
}

std::string awaitFifo(const std::string& path, std::chrono::milliseconds limit) {
  // Non-blocking, so the open does not wait for a writer; poll does, bounded.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  pollfd p{fd, POLLIN, 0};
  std::string text;
  // One read of at most 64 bytes follows, enough for a pid or a short word.
  if (poll(&p, 1, static_cast<int>(limit.count())) == 1) {
    char buf[64];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) text.assign(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

CancelFromThread::CancelFromThread(Context& ctx, std::function<void()> waitFor)
    : thread_([&ctx, waitFor = std::move(waitFor)] {
        // The cancellation follows even when the wait timed out, so the code under test is still
        // released. `ctx` is held by reference and must outlive the thread.
        waitFor();
        ctx.cancel();
      }) {}

CancelFromThread::~CancelFromThread() { join(); }

void CancelFromThread::join() {
  // Makes a second call harmless, such as the destructor's after an explicit join().
  if (thread_.joinable()) thread_.join();
}

}  // namespace kitbag::testing
