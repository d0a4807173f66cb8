// Where each piece of an entry's content lies in its file. The reader hands every piece on with
// its offset, so that a sparse file's holes are seeked over and never written: a plain entry's
// content is one run from offset 0; a sparse file's data holds its chunks packed one after
// another (their map was checked to fit in it), and each is handed on at its own offset. A
// chunk of no length carries nothing and leaves the hole it stands for; what the data holds
// after the last chunk belongs to no part of the file and is skipped, as other readers do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tar/sparse_map.h"

namespace kitbag::tar {

class ContentWalker {
 public:
  // Starts an entry with `size` bytes of data: a plain file's content, or a sparse file's
  // `chunks`.
  void start(std::uint64_t size, std::optional<std::vector<SparseChunk>> chunks);
  // How many of the next `available` bytes of input the current piece takes.
  std::size_t pieceLength(std::size_t available) const;
  // Where in the file the next byte lies.
  std::int64_t offset() const { return fileOffset_; }
  // The next `n` bytes were handed on.
  void advance(std::size_t n);
  // True once the file has all its content (the data may hold more, to be skipped).
  bool done() const { return remaining_ == 0 || chunkLeft_ == 0; }
  // Ends the entry: the bytes of data still to skip. A long map is released with it.
  std::uint64_t finish();

 private:
  void nextChunk();

  std::vector<SparseChunk> chunks_;
  std::size_t nextChunk_ = 0;    // the next chunk to take
  std::uint64_t remaining_ = 0;  // bytes of data still to come
  std::uint64_t chunkLeft_ = 0;  // bytes left of the current chunk
  std::int64_t fileOffset_ = 0;
};

}  // namespace kitbag::tar
