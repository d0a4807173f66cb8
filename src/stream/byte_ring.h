// A bounded byte ring between threads: a writer that copies bytes in as they arrive and a
// reader that pushes them on to a sink from where they lie, and optionally a tap (a hash) that
// is shown the same bytes where they lie, nothing copied twice: by the writer while the reader
// is the limit, else on a thread of the tap's own, so that the limit never pays for it. Either side
// waits only when the ring is full or empty, and is woken only once a sixteenth of the ring (at
// most 256 KiB) is ready, or at a flush or the end: a wake-up per network record would cost more
// than the copy. Every wait ends as soon as the context is cancelled; the reader's wait beats the
// context's heartbeat when the reader is the thread that owns it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>

#include "core/context.h"
#include "core/error.h"
#include "stream/stream.h"

namespace kitbag::stream {

class ByteRing final : public ByteSource {
 public:
  static constexpr std::size_t kCapacity = std::size_t{4} << 20;

  explicit ByteRing(Context& ctx, std::size_t capacity = kCapacity);
  ByteRing(const ByteRing&) = delete;
  ByteRing& operator=(const ByteRing&) = delete;

  // The writer's side.
  // Before the stream opens: a byte's room is free again only once `tap` has been shown it
  // too (by the writer, or by tapTo on a thread of the caller's), and the reader gets the end
  // only after that. `tap` must take every chunk and outlive the ring's use.
  void expectTap(ByteSink& tap);
  // The stream has begun: a reader waiting in awaitOpen goes on.
  void open();
  // Copies all of `bytes` in, waiting while the ring is full; false, with the bytes not all
  // taken, once the reader has gone or the context is cancelled.
  bool write(std::span<const std::uint8_t> bytes);
  // The writer is about to wait for its own input: a waiting reader gets what there is now.
  void flush();
  // No more bytes follow; the reader gets `end` (nothing for a clean end) after the last one.
  void close(Status end);

  // The reader's side.
  // Waits until the writer opened or closed the ring: nothing once open, else the end it gave;
  // the cancellation's failure once the context is cancelled.
  Status awaitOpen();
  // Pushes the bytes written so far and waits for more (telling the sink it is Idle first),
  // until the sink declines (success; the bytes after the declined chunk stay for the next
  // call), the writer's end after its last byte, or the cancellation's failure.
  Status PushTo(ByteSink& sink) override;
  // Read no more: both sides' waits end, the writer's writes fail and the reader's PushTo
  // returns. Safe from any thread.
  void Abandon() override;

  // The tap's thread: shows the tap the bytes the writer leaves to it, until it has seen the
  // last one, the reader has gone or the context is cancelled.
  void tapTo();
  // Whether the writer asked for a tap.
  bool tapExpected();

  std::size_t capacity() const { return capacity_; }

 private:
  struct Cancel {
    ByteRing* ring;
    void operator()() const;
  };
  // Under the lock: waits once for the writer to wake the reader, or for a heartbeat's interval
  // (then beats it, without the lock); false when the context was cancelled.
  bool awaitWriter(std::unique_lock<std::mutex>& lock);
  // Under the lock: wakes the reader, or the tap, when it waits.
  void wakeReader();
  void wakeTap();
  // Under the lock: wakes the writer when it waits and a wake-up's worth is free.
  void wakeWriter();
  // Under the lock: how many bytes are held for the reader or the tap.
  std::size_t held() const;
  // Under the lock: whether the reader has half the ring or more still to read.
  bool readerIsBehind() const;
  // Under the lock: shows the tap the next unseen chunk, unless another thread is doing so or
  // there is none; whether it did.
  bool tapChunk(std::unique_lock<std::mutex>& lock);

  Context& ctx_;
  const std::size_t capacity_;
  const std::size_t wake_;  // how much must be ready (or free) before the other side is woken
  std::unique_ptr<std::uint8_t[]> data_;

  std::mutex mutex_;
  std::condition_variable readable_, writable_, tappable_;
  // Counted from the stream's start; byte i lies at i % capacity_.
  std::uint64_t written_ = 0, read_ = 0, tapped_ = 0;
  bool opened_ = false, closed_ = false, abandoned_ = false, cancelled_ = false;
  ByteSink* tap_ = nullptr;
  bool tapBusy_ = false;  // a thread is showing the tap a chunk
  bool readerWaits_ = false, writerWaits_ = false, tapWaits_ = false;
  Status end_;
  // Last: registered once the rest is ready, and gone first.
  std::stop_callback<Cancel> onCancel_;
};

}  // namespace kitbag::stream
