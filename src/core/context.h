// The cancellation context shared by all work of one invocation. The signal watcher cancels it
// from its own thread; the work sees it at once through a pollable descriptor or a stop token.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>
#include <utility>

#include "core/error.h"
#include "core/unique_fd.h"

namespace kitbag {

class Context {
 public:
  // When the descriptor cannot be made (a descriptor limit), `failure` says so and nothing may
  // run under the context.
  Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Why the context could not be made, or nothing.
  const Status& failure() const noexcept { return failure_; }

  // Cancels the context; safe from any thread, idempotent.
  void cancel() noexcept;
  bool cancelled() const noexcept { return source_.stop_requested(); }

  // A descriptor that becomes readable once the context is cancelled (for poll loops).
  int cancelFd() const noexcept { return eventFd_.get(); }

  // For std::stop_callback registrations that must run at the moment of cancellation.
  std::stop_token token() const noexcept { return source_.get_token(); }

  // Work that blocks while it waits (a running program, a stalled transfer) calls `beat` about
  // every `interval` until the wait ends, so that a live display keeps moving; an empty
  // function means none. The heartbeat belongs to the thread that sets it: a wait on a helper
  // thread sees none, so the display is only ever drawn from the working thread.
  void setHeartbeat(std::function<void()> beat, std::chrono::milliseconds interval);
  // The wait to give poll(): the heartbeat's interval in milliseconds, or -1 without one (or on
  // another thread).
  int heartbeatTimeout() const noexcept { return ownsHeartbeat() ? heartbeatMs_ : -1; }
  void beat() const {
    if (ownsHeartbeat()) beat_();
  }

 private:
  std::stop_source source_;
  UniqueFd eventFd_;
  Status failure_;
  bool ownsHeartbeat() const noexcept {
    return beat_ && std::this_thread::get_id() == heartbeatThread_;
  }

  std::function<void()> beat_;
  int heartbeatMs_ = -1;
  std::thread::id heartbeatThread_;
};

// A heartbeat on a context for as long as it lives.
class ScopedHeartbeat {
 public:
  ScopedHeartbeat(Context& ctx, std::function<void()> beat, std::chrono::milliseconds interval)
      : ctx_(ctx) {
    ctx_.setHeartbeat(std::move(beat), interval);
  }
  ~ScopedHeartbeat() { ctx_.setHeartbeat({}, std::chrono::milliseconds(0)); }
  ScopedHeartbeat(const ScopedHeartbeat&) = delete;
  ScopedHeartbeat& operator=(const ScopedHeartbeat&) = delete;

 private:
  Context& ctx_;
};

// The failure of work refused or ended because its context was cancelled.
Error canceledError();

}  // namespace kitbag
