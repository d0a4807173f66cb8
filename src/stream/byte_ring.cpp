// One mutex guards the positions and flags; the bytes themselves are copied in and pushed on
// outside it, since the writer fills only free space and the reader reads only written space.
#include "stream/byte_ring.h"

#include <algorithm>
#include <cstring>

namespace kitbag::stream {

namespace {

constexpr std::size_t kMaxWake = std::size_t{256} * 1024;

}  // namespace

ByteRing::ByteRing(Context& ctx, std::size_t capacity)
    : ctx_(ctx),
      capacity_(capacity),
      wake_(std::max<std::size_t>(1, std::min(kMaxWake, capacity / 16))),
      data_(new std::uint8_t[capacity]),
      onCancel_(ctx.token(), Cancel{this}) {}

void ByteRing::Cancel::operator()() const {
  std::lock_guard lock(ring->mutex_);
  ring->cancelled_ = true;
  ring->readable_.notify_all();
  ring->writable_.notify_all();
  ring->tappable_.notify_all();
}

// The flag is taken by the one who wakes, so a waiting side is woken once, not per write.
void ByteRing::wakeReader() {
  if (!readerWaits_) return;
  readerWaits_ = false;
  readable_.notify_one();
}

void ByteRing::wakeTap() {
  if (!tapWaits_) return;
  tapWaits_ = false;
  tappable_.notify_one();
}

void ByteRing::wakeWriter() {
  if (!writerWaits_ || capacity_ - held() < wake_) return;
  writerWaits_ = false;
  writable_.notify_one();
}

std::size_t ByteRing::held() const {
  const std::uint64_t oldest = tap_ != nullptr ? std::min(read_, tapped_) : read_;
  return static_cast<std::size_t>(written_ - oldest);
}

bool ByteRing::readerIsBehind() const { return written_ - read_ >= capacity_ / 2; }

bool ByteRing::tapChunk(std::unique_lock<std::mutex>& lock) {
  if (tap_ == nullptr || tapBusy_ || tapped_ == written_) return false;
  tapBusy_ = true;
  const std::size_t at = tapped_ % capacity_;
  const std::size_t n = static_cast<std::size_t>(
      std::min<std::uint64_t>({written_ - tapped_, capacity_ - at, wake_}));
  const std::span<const std::uint8_t> chunk(data_.get() + at, n);
  lock.unlock();
  tap_->Write(chunk);
  lock.lock();
  tapped_ += n;
  tapBusy_ = false;
  wakeWriter();
  return true;
}

void ByteRing::expectTap(ByteSink& tap) {
  std::lock_guard lock(mutex_);
  tap_ = &tap;
}

bool ByteRing::tapExpected() {
  std::lock_guard lock(mutex_);
  return tap_ != nullptr;
}

void ByteRing::open() {
  std::lock_guard lock(mutex_);
  opened_ = true;
  wakeReader();
}

bool ByteRing::write(std::span<const std::uint8_t> bytes) {
  std::unique_lock lock(mutex_);
  while (!bytes.empty()) {
    while (held() == capacity_ && !abandoned_ && !cancelled_) {
      // Waiting for room is time to hash what the ring holds.
      if (tapChunk(lock)) continue;
      writerWaits_ = true;
      writable_.wait(lock);
      writerWaits_ = false;
    }
    if (abandoned_ || cancelled_) return false;
    const std::size_t end = written_ % capacity_;
    const std::size_t n = std::min(bytes.size(), capacity_ - held());
    const std::size_t first = std::min(n, capacity_ - end);
    // The copy needs no lock: neither the reader nor the tap reads any of the free space.
    lock.unlock();
    std::memcpy(data_.get() + end, bytes.data(), first);
    std::memcpy(data_.get(), bytes.data() + first, n - first);
    lock.lock();
    written_ += n;
    bytes = bytes.subspan(n);
    if (written_ - read_ >= wake_) wakeReader();
    // Where the reader is the limit, this thread has time to spare and the bytes are still in
    // its cache; elsewhere the hash would slow the limit itself, so it has a thread of its own.
    if (written_ - tapped_ >= wake_ && !(readerIsBehind() && tapChunk(lock))) wakeTap();
  }
  return true;
}

void ByteRing::flush() {
  std::lock_guard lock(mutex_);
  if (written_ > read_) wakeReader();
  if (written_ > tapped_) wakeTap();
}

void ByteRing::close(Status end) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  end_ = std::move(end);
  wakeReader();
  wakeTap();
}

void ByteRing::Abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  wakeReader();
  wakeTap();
  if (writerWaits_) {
    writerWaits_ = false;
    writable_.notify_one();
  }
}

bool ByteRing::awaitWriter(std::unique_lock<std::mutex>& lock) {
  const int beat = ctx_.heartbeatTimeout();
  readerWaits_ = true;
  if (beat < 0) {
    readable_.wait(lock);
  } else if (readable_.wait_for(lock, std::chrono::milliseconds(beat)) == std::cv_status::timeout) {
    readerWaits_ = false;
    lock.unlock();
    ctx_.beat();
    lock.lock();
  }
  readerWaits_ = false;
  return !cancelled_;
}

Status ByteRing::awaitOpen() {
  std::unique_lock lock(mutex_);
  while (!cancelled_ && !opened_ && !closed_ && !abandoned_) awaitWriter(lock);
  if (cancelled_) return canceledError();
  if (opened_ || !closed_) return std::nullopt;
  return end_;
}

Status ByteRing::PushTo(ByteSink& sink) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!cancelled_ && read_ == written_ && !closed_ && !abandoned_) {
      // The sink may hold bytes back for a thread of its own: they go before this one waits.
      lock.unlock();
      sink.Idle();
      lock.lock();
      while (!cancelled_ && read_ == written_ && !closed_ && !abandoned_) awaitWriter(lock);
    }
    if (cancelled_) return canceledError();
    if (abandoned_) return std::nullopt;
    if (read_ == written_) {
      // Whoever reads the tap's result once the stream has ended may rely on it being whole.
      while (tap_ != nullptr && tapped_ < written_ && !cancelled_ && !abandoned_) awaitWriter(lock);
      if (cancelled_) return canceledError();
      if (abandoned_) return std::nullopt;
      return end_;
    }
    // At most a wake-up's worth at a time, so that the writer gets room back as it goes.
    const std::size_t at = read_ % capacity_;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({written_ - read_, capacity_ - at, wake_}));
    const std::span<const std::uint8_t> chunk(data_.get() + at, n);
    lock.unlock();
    const bool more = sink.Write(chunk);
    lock.lock();
    read_ += n;
    wakeWriter();
    if (!more) return std::nullopt;
  }
}

void ByteRing::tapTo() {
  std::unique_lock lock(mutex_);
  while (true) {
    while (!cancelled_ && !abandoned_ && (tapBusy_ || (tapped_ == written_ && !closed_))) {
      tapWaits_ = true;
      tappable_.wait(lock);
      tapWaits_ = false;
    }
    if (cancelled_ || abandoned_) return;
    if (tapped_ == written_) {
      wakeReader();
      return;
    }
    tapChunk(lock);
  }
}

}  // namespace kitbag::stream
