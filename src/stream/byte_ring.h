// A bounded byte ring between threads (4 MiB unless told otherwise: the transfer's; the inflate
// stage's is a quarter of it): a writer that copies bytes in as they arrive and a reader that
// pushes them on to a sink from where they lie, and optionally a tap, the hash (of the transfer's
// ring for a body without a content encoding, of the inflate stage's for a gzip content
// encoding), that is shown the same bytes where they lie: nothing is copied twice. Which thread
// shows the tap follows which side is the limit: while the reader has half the ring or more
// still to read (many small files), the writer does, as it has time to spare (it would otherwise
// wait for room) and the bytes are still in its cache; while the writer is the limit (large
// files over a fast network), a thread of the tap's own does (tapTo), so that the hash is added
// to neither. A byte's room is reused only once both the tap and the reader have had it, and the
// reader gets the end only once the tap has seen the last byte, so a digest taken after the end
// is whole.
// Either side waits only when the ring is full or empty; when it is woken, and how cancellation
// and the heartbeat end or punctuate its wait, is RingWakeups'.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include "core/context.h"
#include "core/error.h"
#include "stream/ring_buffer.h"
#include "stream/ring_wakeups.h"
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

  std::size_t capacity() const { return buffer_.capacity(); }

 private:
  // Under the lock, once the reader or the tap has freed room: wakes the writer when it waits
  // and a wake-up's worth is free.
  void roomFreed();
  // Under the lock: shows the tap the next unseen chunk, unless another thread is doing so or
  // there is none; whether it did.
  bool tapChunk(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  RingBuffer buffer_;
  bool opened_ = false, closed_ = false, abandoned_ = false;
  ByteSink* tap_ = nullptr;
  bool tapBusy_ = false;  // a thread is showing the tap a chunk
  Status end_;
  // Last: its cancellation callback is registered once the rest is ready, and gone first.
  RingWakeups wakeups_;
};

}  // namespace kitbag::stream
