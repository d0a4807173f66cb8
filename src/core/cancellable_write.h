// Writes to kitbag's standard streams that a cancelled run does not wait for: when the reader
// of a pipe or terminal has stopped reading, a write waits for room only until the bound
// context is cancelled, then gives up. The descriptors themselves stay blocking: they are
// shared with whoever started kitbag.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <optional>
#include <stop_token>
#include <string_view>

#include "core/context.h"

namespace kitbag {

// The signal that interrupts a write already blocked in the kernel; its handler does nothing.
inline constexpr int kWriteInterruptSignal = SIGURG;

// While it lives, writeAll gives up once `ctx` is cancelled. Construct it once, on the thread
// that writes: the cancellation interrupts that thread with kWriteInterruptSignal, installed
// without SA_RESTART, so a write blocked in the kernel returns.
class WriteCancellation {
 public:
  explicit WriteCancellation(const Context& ctx);
  ~WriteCancellation();
  WriteCancellation(const WriteCancellation&) = delete;
  WriteCancellation& operator=(const WriteCancellation&) = delete;

 private:
  struct InterruptThread {
    pthread_t thread;
    void operator()() const noexcept;
  };
  struct sigaction previous_ {};
  std::optional<std::stop_callback<InterruptThread>> interrupt_;
};

// Writes all of `text` to `fd`. Returns 0, or the errno value of the failure: ECANCELED when
// the bound context was cancelled while `fd` had no room.
int writeAll(int fd, std::string_view text);

// Writes `text` to `fd` only as far as the terminal or pipe takes it now, bound context or
// not: a reader that has stopped reading never holds up the end.
void writeWithoutWaiting(int fd, std::string_view text);

}  // namespace kitbag
