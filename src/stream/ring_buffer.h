// The bytes of a byte ring and how far its writer, its reader and its tap (when it has one) have
// got. Positions count from the stream's start and byte i lies at i % capacity, so a run never
// needs more than two copies in and is read where it lies. A byte's room is free again only once
// the reader and the tap have both had it. Nothing here locks: the ring's lock guards the
// positions, while the bytes are copied in and read outside it, since the writer fills only free
// room and the others read only what was written.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace kitbag::stream {

class RingBuffer {
 public:
  explicit RingBuffer(std::size_t capacity);

  std::size_t capacity() const { return capacity_; }
  // From now on a byte's room waits for the tap as well as the reader.
  void expectTap() { hasTap_ = true; }
  bool hasTap() const { return hasTap_; }

  std::uint64_t written() const { return written_; }
  // Bytes written that the reader, or the tap, has yet to have.
  std::uint64_t unread() const { return written_ - read_; }
  std::uint64_t untapped() const { return written_ - tapped_; }
  // Bytes held for the reader or the tap, and the room left.
  std::size_t held() const;
  std::size_t room() const { return capacity_ - held(); }

  // Copies `bytes` (no more than the room) into the free room from stream position `at` on.
  void copyIn(std::uint64_t at, std::span<const std::uint8_t> bytes);
  // The next run that the reader, or the tap, has yet to have: at most `most` bytes, and none past
  // the end of the storage.
  std::span<const std::uint8_t> unreadRun(std::size_t most) const { return run(read_, most); }
  std::span<const std::uint8_t> untappedRun(std::size_t most) const { return run(tapped_, most); }

  void addWritten(std::size_t n) { written_ += n; }
  void addRead(std::size_t n) { read_ += n; }
  void addTapped(std::size_t n) { tapped_ += n; }

 private:
  std::span<const std::uint8_t> run(std::uint64_t from, std::size_t most) const;

  const std::size_t capacity_;
  const std::unique_ptr<std::uint8_t[]> data_;
  std::uint64_t written_ = 0, read_ = 0, tapped_ = 0;
  bool hasTap_ = false;
};

}  // namespace kitbag::stream
