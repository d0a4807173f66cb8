// How the sides of a byte ring (its writer, its reader and its tap) wait for each other and wake
// each other, under the ring's lock. A side is woken only once a sixteenth of the ring (at most
// 256 KiB) is ready for it or free, when the writer is about to wait for its own input (a
// flush), or at the end: a wake-up per network record would cost more than the copy. Whoever
// wakes a side takes its flag, so a waiting side is woken once, not per write, and one that does
// not wait costs its waker nothing. Every wait ends as soon as the context is cancelled. The
// context's heartbeat belongs to the thread that set it (the command's), so only the reader's
// wait beats it, and only on that thread; the writer and the tap beat nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "core/context.h"

namespace kitbag::stream {

// One side's wait.
class RingWaiter {
 public:
  void wait(std::unique_lock<std::mutex>& lock);
  // False when `interval` passed first.
  bool waitFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds interval);
  // Wakes the side if it waits.
  void wake();
  // Wakes the side whatever its flag says: for a cancellation, which every wait checks.
  void interrupt() { ready_.notify_all(); }

 private:
  std::condition_variable ready_;
  bool waits_ = false;
};

class RingWakeups {
 public:
  // `mutex` is the ring's lock, which guards the flags here too; both outlive this.
  RingWakeups(Context& ctx, std::mutex& mutex, std::size_t capacity);
  RingWakeups(const RingWakeups&) = delete;
  RingWakeups& operator=(const RingWakeups&) = delete;

  // How much must be ready or free before a side is woken; also the most the reader and the tap
  // are handed at a time, so that the writer gets room back as they go.
  std::size_t step() const { return step_; }
  bool due(std::uint64_t bytes) const { return bytes >= step_; }
  // Whether the context was cancelled: every wait has ended, and ends at once from now on.
  bool cancelled() const { return cancelled_; }

  // The reader waits once for the writer: until woken, or for a heartbeat's interval (then
  // beats it, without the lock).
  void awaitWriter(std::unique_lock<std::mutex>& lock);
  // The writer waits once for room, the tap once for bytes.
  void awaitRoom(std::unique_lock<std::mutex>& lock) { writable_.wait(lock); }
  void awaitBytes(std::unique_lock<std::mutex>& lock) { tappable_.wait(lock); }

  void wakeReader() { readable_.wake(); }
  void wakeWriter() { writable_.wake(); }
  void wakeTap() { tappable_.wake(); }

 private:
  struct Cancel {
    RingWakeups* wakeups;
    void operator()() const;
  };

  Context& ctx_;
  std::mutex& mutex_;
  const std::size_t step_;
  RingWaiter readable_, writable_, tappable_;
  bool cancelled_ = false;
  // Last: registered once the rest is ready, and gone first.
  std::stop_callback<Cancel> onCancel_;
};

}  // namespace kitbag::stream
