/*
 * Counts down the entry's data and the current chunk together, so that a piece ends where the
 * shorter one does and finish can return the surplus.
 */
#include "tar/content_walker.h"

#include <algorithm>
#include <utility>

namespace kitbag::tar {

void ContentWalker::start(std::uint64_t size, std::optional<std::vector<SparseChunk>> chunks) {
  remaining_ = size;
  fileOffset_ = 0;
  // Zero makes nextChunk load a sparse file's first chunk; a plain run is already set.
  chunkLeft_ = chunks ? 0 : remaining_;
  chunks_ = chunks ? std::move(*chunks) : std::vector<SparseChunk>();
  nextChunk_ = 0;
  if (remaining_ != 0) nextChunk();
}

std::size_t ContentWalker::pieceLength(std::size_t available) const {
  return static_cast<std::size_t>(
      std::min({remaining_, chunkLeft_, static_cast<std::uint64_t>(available)}));
}

void ContentWalker::advance(std::size_t n) {
  // `n` may not exceed pieceLength's answer, or these unsigned counts wrap.
  remaining_ -= n;
  chunkLeft_ -= n;
  fileOffset_ += static_cast<std::int64_t>(n);
  if (remaining_ != 0 && chunkLeft_ == 0) nextChunk();
}

std::uint64_t ContentWalker::finish() {
  // Swapping frees the map's memory, which clear() would keep.
  std::vector<SparseChunk>().swap(chunks_);
  return std::exchange(remaining_, 0);
}

void ContentWalker::nextChunk() {
  // Chunks of no length carry nothing; skipping them leaves the hole they stand for.
  while (chunkLeft_ == 0 && nextChunk_ < chunks_.size()) {
    fileOffset_ = chunks_[nextChunk_].offset;
    chunkLeft_ = static_cast<std::uint64_t>(chunks_[nextChunk_].length);
    ++nextChunk_;
  }
}

}  // namespace kitbag::tar
