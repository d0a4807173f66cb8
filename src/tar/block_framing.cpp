/*
 * Serves a chunk from its front: first leftover padding goes, then a block is lent from the input
 * or pieced together across calls.
 */
#include "tar/block_framing.h"

#include <algorithm>
#include <cstring>

namespace kitbag::tar {

const std::uint8_t* BlockFramer::take(std::span<const std::uint8_t>& bytes) {
  const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
  bytes = bytes.subspan(skipped);
  skip_ -= skipped;
  if (bytes.empty()) return nullptr;
  if (filled_ == 0 && bytes.size() >= kBlockSize) {
    // A whole block in the input: read in place.
    const std::uint8_t* block = bytes.data();
    bytes = bytes.subspan(kBlockSize);
    return block;
  }
  // With 200 bytes held, a 1000-byte chunk gives 312 here and the other 688 stay in `bytes`.
  const std::size_t n = std::min(kBlockSize - filled_, bytes.size());
  std::memcpy(block_.data() + filled_, bytes.data(), n);
  filled_ += n;
  bytes = bytes.subspan(n);
  if (filled_ != kBlockSize) return nullptr;
  filled_ = 0;
  return block_.data();
}

}  // namespace kitbag::tar
