// A run handed on is cut at the end of the storage rather than wrapped, so that the reader and
// the tap read the bytes where they lie; only the writer's copy, whose source is one span, wraps.
#include "stream/ring_buffer.h"

#include <algorithm>
#include <cstring>

namespace kitbag::stream {

RingBuffer::RingBuffer(std::size_t capacity)
    : capacity_(capacity), data_(new std::uint8_t[capacity]) {}

std::size_t RingBuffer::held() const {
  const std::uint64_t oldest = hasTap_ ? std::min(read_, tapped_) : read_;
  return static_cast<std::size_t>(written_ - oldest);
}

void RingBuffer::copyIn(std::uint64_t at, std::span<const std::uint8_t> bytes) {
  const std::size_t end = at % capacity_;
  const std::size_t first = std::min(bytes.size(), capacity_ - end);
  std::memcpy(data_.get() + end, bytes.data(), first);
  std::memcpy(data_.get(), bytes.data() + first, bytes.size() - first);
}

std::span<const std::uint8_t> RingBuffer::run(std::uint64_t from, std::size_t most) const {
  const std::size_t at = from % capacity_;
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>({written_ - from, capacity_ - at, most}));
  return {data_.get() + at, n};
}

}  // namespace kitbag::stream
