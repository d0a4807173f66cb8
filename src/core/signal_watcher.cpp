/*
 * Signals are blocked, then read from a descriptor by a thread that polls it together with an
 * eventfd. The destructor writes to the eventfd to end that thread, joins it, drains leftover
 * signals and only then unblocks them.
 */
#include "core/signal_watcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "core/forced_exit.h"

namespace kitbag {

namespace {

sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  struct sigaction hangup {};
  sigaction(SIGHUP, nullptr, &hangup);
  if (hangup.sa_handler != SIG_IGN) sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

SignalWatcher::SignalWatcher(Context& ctx) : watched_(watchedSignals()) {
  // This precedes the thread's creation because a new thread inherits its creator's mask.
  pthread_sigmask(SIG_BLOCK, &watched_, nullptr);
  const char* what = "signalfd";
  // Non-blocking, so the loops that read until nothing is left end instead of hanging.
  signalFd_.reset(signalfd(-1, &watched_, SFD_CLOEXEC | SFD_NONBLOCK));
  if (signalFd_.valid()) {
    what = "eventfd";
    stopFd_.reset(eventfd(0, EFD_CLOEXEC));
  }
  // Saved before later calls can change errno; `what` names the step that set it.
  int err = errno;
  if (stopFd_.valid()) {
    what = "thread";
    try {
      thread_ = std::thread([this, &ctx] { watch(ctx); });
      return;
    } catch (const std::system_error& e) {
      err = e.code().value();
    }
  }
  failure_ =
      Error(std::string("failed to start the signal watcher: ") + what + ": " + std::strerror(err));
  release();
}

SignalWatcher::~SignalWatcher() {
  // A failed constructor has already released everything and left no thread to join.
  if (failure_) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(stopFd_.get(), &one, sizeof one);
  thread_.join();
  // Signals that arrived after the watcher stopped are still pending; drop them so that
  // releasing the registration does not end the process.
  signalfd_siginfo info;
  while (read(signalFd_.get(), &info, sizeof info) == sizeof info) {
  }
  release();
}

std::optional<ReceivedSignal> SignalWatcher::first() const noexcept {
  // Pairs with the release store in watch: seeing true guarantees a fully written first_.
  if (!taken_.load(std::memory_order_acquire)) return std::nullopt;
  return first_;
}

void SignalWatcher::release() {
  signalFd_.reset();
  stopFd_.reset();
  pthread_sigmask(SIG_UNBLOCK, &watched_, nullptr);
}

void SignalWatcher::watch(Context& ctx) {
  pollfd fds[2] = {{signalFd_.get(), POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
  bool cancelled = false;
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is tested first, so signals ready at the same moment are left for the destructor to
    // drop.
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      signalfd_siginfo info;
      // With SIGINT and SIGTERM both pending, one wakeup reads both: the first cancels, the second
      // forces the exit.
      while (read(signalFd_.get(), &info, sizeof info) == sizeof info) {
        // The first asks the work to stop; a second insists, whatever the work is stuck in.
        if (cancelled) forcedExit();
        first_ = {static_cast<int>(info.ssi_signo), static_cast<pid_t>(info.ssi_pid),
                  static_cast<uid_t>(info.ssi_uid)};
        // Set before cancel, so work that sees the cancellation can already get the signal from
        // first().
        taken_.store(true, std::memory_order_release);
        ctx.cancel();
        cancelled = true;
      }
    }
  }
}

}  // namespace kitbag
