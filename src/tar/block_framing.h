// Tar's 512-byte blocks, framed from bytes pushed in chunks of any size. A header (and each
// block of a sparse map) is read as a whole block: in place when the input holds one, which is
// the common case, otherwise collected in the one block kept here. Content and a special
// header's content pass by without being framed, and are followed by padding up to the next
// block, which is skipped before the next block is framed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kitbag::tar {

constexpr std::size_t kBlockSize = 512;

// The padding that follows `size` bytes of content.
constexpr std::uint64_t paddingAfter(std::uint64_t size) {
  return (kBlockSize - size % kBlockSize) % kBlockSize;
}

class BlockFramer {
 public:
  // Takes from the front of `bytes` the padding still to skip and what the next block needs;
  // the block once it is whole (valid until the next call), otherwise nullptr.
  const std::uint8_t* take(std::span<const std::uint8_t>& bytes);
  // Skips `n` more bytes before the next block.
  void skip(std::uint64_t n) { skip_ += n; }
  // True while part of a block is held.
  bool partial() const { return filled_ != 0; }

 private:
  std::array<std::uint8_t, kBlockSize> block_{};
  std::size_t filled_ = 0;
  std::uint64_t skip_ = 0;
};

}  // namespace kitbag::tar
