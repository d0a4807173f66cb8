// One mutex guards the positions and flags; the bytes themselves are copied in and pushed on
// outside it (see RingBuffer). The chunks handed to the reader and the tap are at most a
// wake-up's worth, so that the writer gets room back as they go.
#include "stream/byte_ring.h"

namespace kitbag::stream {

ByteRing::ByteRing(Context& ctx, std::size_t capacity)
    : buffer_(capacity), wakeups_(ctx, mutex_, capacity) {}

void ByteRing::roomFreed() {
  if (wakeups_.due(buffer_.room())) wakeups_.wakeWriter();
}

bool ByteRing::tapChunk(std::unique_lock<std::mutex>& lock) {
  if (tap_ == nullptr || tapBusy_ || buffer_.untapped() == 0) return false;
  tapBusy_ = true;
  const std::span<const std::uint8_t> chunk = buffer_.untappedRun(wakeups_.step());
  lock.unlock();
  tap_->Write(chunk);
  lock.lock();
  buffer_.addTapped(chunk.size());
  tapBusy_ = false;
  roomFreed();
  return true;
}

void ByteRing::expectTap(ByteSink& tap) {
  std::lock_guard lock(mutex_);
  tap_ = &tap;
  buffer_.expectTap();
}

bool ByteRing::tapExpected() {
  std::lock_guard lock(mutex_);
  return tap_ != nullptr;
}

void ByteRing::open() {
  std::lock_guard lock(mutex_);
  opened_ = true;
  wakeups_.wakeReader();
}

bool ByteRing::write(std::span<const std::uint8_t> bytes) {
  std::unique_lock lock(mutex_);
  while (!bytes.empty()) {
    while (buffer_.room() == 0 && !abandoned_ && !wakeups_.cancelled()) {
      // Waiting for room is time to hash what the ring holds.
      if (!tapChunk(lock)) wakeups_.awaitRoom(lock);
    }
    if (abandoned_ || wakeups_.cancelled()) return false;
    const std::uint64_t at = buffer_.written();
    const std::size_t n = std::min(bytes.size(), buffer_.room());
    lock.unlock();
    buffer_.copyIn(at, bytes.first(n));
    lock.lock();
    buffer_.addWritten(n);
    bytes = bytes.subspan(n);
    if (wakeups_.due(buffer_.unread())) wakeups_.wakeReader();
    // Where the reader is the limit, this thread has time to spare and the bytes are still in
    // its cache; elsewhere the hash would slow the limit itself, so it has a thread of its own.
    const bool readerIsBehind = buffer_.unread() >= buffer_.capacity() / 2;
    if (wakeups_.due(buffer_.untapped()) && !(readerIsBehind && tapChunk(lock))) wakeups_.wakeTap();
  }
  return true;
}

void ByteRing::flush() {
  std::lock_guard lock(mutex_);
  if (buffer_.unread() > 0) wakeups_.wakeReader();
  if (buffer_.untapped() > 0) wakeups_.wakeTap();
}

void ByteRing::close(Status end) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  end_ = std::move(end);
  wakeups_.wakeReader();
  wakeups_.wakeTap();
}

void ByteRing::Abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  wakeups_.wakeReader();
  wakeups_.wakeTap();
  wakeups_.wakeWriter();
}

Status ByteRing::awaitOpen() {
  std::unique_lock lock(mutex_);
  while (!wakeups_.cancelled() && !opened_ && !closed_ && !abandoned_) wakeups_.awaitWriter(lock);
  if (wakeups_.cancelled()) return canceledError();
  if (opened_ || !closed_) return std::nullopt;
  return end_;
}

Status ByteRing::PushTo(ByteSink& sink) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!wakeups_.cancelled() && buffer_.unread() == 0 && !closed_ && !abandoned_) {
      // The sink may hold bytes back for a thread of its own: they go before this one waits.
      lock.unlock();
      sink.Idle();
      lock.lock();
      while (!wakeups_.cancelled() && buffer_.unread() == 0 && !closed_ && !abandoned_) {
        wakeups_.awaitWriter(lock);
      }
    }
    if (wakeups_.cancelled()) return canceledError();
    if (abandoned_) return std::nullopt;
    if (buffer_.unread() == 0) {
      // Whoever reads the tap's result once the stream has ended may rely on it being whole.
      while (tap_ != nullptr && buffer_.untapped() > 0 && !wakeups_.cancelled() && !abandoned_) {
        wakeups_.awaitWriter(lock);
      }
      if (wakeups_.cancelled()) return canceledError();
      if (abandoned_) return std::nullopt;
      return end_;
    }
    const std::span<const std::uint8_t> chunk = buffer_.unreadRun(wakeups_.step());
    lock.unlock();
    const bool more = sink.Write(chunk);
    lock.lock();
    buffer_.addRead(chunk.size());
    roomFreed();
    if (!more) return std::nullopt;
  }
}

void ByteRing::tapTo() {
  std::unique_lock lock(mutex_);
  while (true) {
    while (!wakeups_.cancelled() && !abandoned_ &&
           (tapBusy_ || (buffer_.untapped() == 0 && !closed_))) {
      wakeups_.awaitBytes(lock);
    }
    if (wakeups_.cancelled() || abandoned_) return;
    if (buffer_.untapped() == 0) {
      wakeups_.wakeReader();
      return;
    }
    tapChunk(lock);
  }
}

}  // namespace kitbag::stream
