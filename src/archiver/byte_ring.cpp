// One mutex guards the positions and flags; the bytes themselves are copied in and pushed on
// outside it, since the writer fills only free space and the reader reads only written space.
#include "archiver/byte_ring.h"

#include <algorithm>
#include <cstring>

namespace kitbag::archiver {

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
}

// The flag is taken by the one who wakes, so a waiting side is woken once, not per write.
void ByteRing::wakeReader() {
  if (!readerWaits_) return;
  readerWaits_ = false;
  readable_.notify_one();
}

void ByteRing::open() {
  std::lock_guard lock(mutex_);
  opened_ = true;
  wakeReader();
}

bool ByteRing::write(std::span<const std::uint8_t> bytes) {
  std::unique_lock lock(mutex_);
  while (!bytes.empty()) {
    while (size_ == capacity_ && !abandoned_ && !cancelled_) {
      writerWaits_ = true;
      writable_.wait(lock);
      writerWaits_ = false;
    }
    if (abandoned_ || cancelled_) return false;
    const std::size_t end = (start_ + size_) % capacity_;
    const std::size_t n = std::min(bytes.size(), capacity_ - size_);
    const std::size_t first = std::min(n, capacity_ - end);
    // The copy needs no lock: the reader reads none of the free space.
    lock.unlock();
    std::memcpy(data_.get() + end, bytes.data(), first);
    std::memcpy(data_.get(), bytes.data() + first, n - first);
    lock.lock();
    size_ += n;
    bytes = bytes.subspan(n);
    if (size_ >= wake_) wakeReader();
  }
  return true;
}

void ByteRing::flush() {
  std::lock_guard lock(mutex_);
  if (size_ > 0) wakeReader();
}

void ByteRing::close(Status end) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  end_ = std::move(end);
  wakeReader();
}

void ByteRing::Abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  wakeReader();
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
    if (!cancelled_ && size_ == 0 && !closed_ && !abandoned_) {
      // The sink may hold bytes back for a thread of its own: they go before this one waits.
      lock.unlock();
      sink.Idle();
      lock.lock();
      while (!cancelled_ && size_ == 0 && !closed_ && !abandoned_) awaitWriter(lock);
    }
    if (cancelled_) return canceledError();
    if (abandoned_) return std::nullopt;
    if (size_ == 0) return end_;
    // At most a wake-up's worth at a time, so that the writer gets room back as it goes.
    const std::size_t n = std::min({size_, capacity_ - start_, wake_});
    const std::span<const std::uint8_t> chunk(data_.get() + start_, n);
    lock.unlock();
    const bool more = sink.Write(chunk);
    lock.lock();
    start_ = (start_ + n) % capacity_;
    size_ -= n;
    if (writerWaits_ && capacity_ - size_ >= wake_) {
      writerWaits_ = false;
      writable_.notify_one();
    }
    if (!more) return std::nullopt;
  }
}

}  // namespace kitbag::archiver
