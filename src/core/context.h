// The cancellation context shared by all work of one invocation. The signal watcher cancels it
// from its own thread; the work sees it at once through a pollable descriptor or a stop token.
#pragma once

#include <atomic>
#include <stop_token>

#include "core/error.h"

namespace kitbag {

class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Cancels the context; safe from any thread, idempotent.
  void cancel() noexcept;
  bool cancelled() const noexcept { return source_.stop_requested(); }

  // A descriptor that becomes readable once the context is cancelled (for poll loops).
  int cancelFd() const noexcept { return eventFd_; }

  // For std::stop_callback registrations that must run at the moment of cancellation.
  std::stop_token token() const noexcept { return source_.get_token(); }

 private:
  std::stop_source source_;
  int eventFd_;
};

// The failure of work refused or ended because its context was cancelled.
Error canceledError();

}  // namespace kitbag
