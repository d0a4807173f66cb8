// A side's flag is set and cleared under the ring's lock around its own wait. The cancellation
// runs on the thread that cancels (the signal watcher's) and takes the same lock, so no side
// misses it between its check and its wait; it wakes every side whatever the flags say.
#include "stream/ring_wakeups.h"

#include <algorithm>

namespace kitbag::stream {

namespace {

constexpr std::size_t kMaxStep = std::size_t{256} * 1024;

}  // namespace

void RingWaiter::wait(std::unique_lock<std::mutex>& lock) {
  waits_ = true;
  ready_.wait(lock);
  waits_ = false;
}

bool RingWaiter::waitFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds interval) {
  waits_ = true;
  const bool woken = ready_.wait_for(lock, interval) == std::cv_status::no_timeout;
  waits_ = false;
  return woken;
}

void RingWaiter::wake() {
  if (!waits_) return;
  waits_ = false;
  ready_.notify_one();
}

RingWakeups::RingWakeups(Context& ctx, std::mutex& mutex, std::size_t capacity)
    : ctx_(ctx),
      mutex_(mutex),
      step_(std::max<std::size_t>(1, std::min(kMaxStep, capacity / 16))),
      onCancel_(ctx.token(), Cancel{this}) {}

void RingWakeups::Cancel::operator()() const {
  std::lock_guard lock(wakeups->mutex_);
  wakeups->cancelled_ = true;
  wakeups->readable_.interrupt();
  wakeups->writable_.interrupt();
  wakeups->tappable_.interrupt();
}

void RingWakeups::awaitWriter(std::unique_lock<std::mutex>& lock) {
  const int beat = ctx_.heartbeatTimeout();
  if (beat < 0) {
    readable_.wait(lock);
  } else if (!readable_.waitFor(lock, std::chrono::milliseconds(beat))) {
    lock.unlock();
    ctx_.beat();
    lock.lock();
  }
}

}  // namespace kitbag::stream
