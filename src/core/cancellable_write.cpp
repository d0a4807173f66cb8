// Before each write, a poll waits for room together with the context's descriptor, so a
// cancellation that came first is seen before the write can block; a cancellation that comes
// while the write is blocked interrupts it (EINTR or a short count), and the poll then sees it.
#include "core/cancellable_write.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kitbag {

namespace {

std::atomic<int> boundCancelFd{-1};

void ignoreInterrupt(int) {}

}  // namespace

void WriteCancellation::InterruptThread::operator()() const noexcept {
  pthread_kill(thread, kWriteInterruptSignal);
}

WriteCancellation::WriteCancellation(const Context& ctx) {
  struct sigaction action {};
  action.sa_handler = ignoreInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the blocked write must return
  sigaction(kWriteInterruptSignal, &action, &previous_);
  boundCancelFd.store(ctx.cancelFd());
  interrupt_.emplace(ctx.token(), InterruptThread{pthread_self()});
}

WriteCancellation::~WriteCancellation() {
  interrupt_.reset();
  boundCancelFd.store(-1);
  sigaction(kWriteInterruptSignal, &previous_, nullptr);
}

int writeAll(int fd, std::string_view text) {
  const int cancelFd = boundCancelFd.load();
  while (!text.empty()) {
    if (cancelFd >= 0) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      // Room, or a state (closed reader, bad descriptor) that the write itself reports.
      if (fds[0].revents == 0) return ECANCELED;
    }
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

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
