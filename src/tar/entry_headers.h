// The blocks before an entry's content, read into the entry they describe: its header block
// (header_block), the extension headers before it (extension_headers), an old GNU sparse header's
// extension blocks, which are passed over, and the map at the start of a 1.0 sparse file's data
// (sparse_map), after which the entry's content is the data that follows the map. At each step
// it tells the reader what to pass it next. A block of zeros where a header belongs is the end
// of the archive, unless a special header waits for its entry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/error.h"
#include "tar/extension_headers.h"
#include "tar/header_block.h"
#include "tar/sparse_map.h"
#include "tar/tar_entry.h"

namespace kitbag::tar {

class EntryHeaders {
 public:
  // What the reader is to do next.
  enum class Next {
    kBlock,    // pass the next block to readBlock
    kSpecial,  // pass a special header's content to readSpecial
    kEntry,    // start the entry: entry() and takeChunks()
    kEnd,      // the archive has ended
  };

  // Every GNU long name and sparse map held in memory is at most this large (and so are the
  // values kept from a pax header, whatever its size).
  static constexpr std::int64_t kMaxHeld = ExtensionHeaders::kMaxHeld;

  // Reads the next block: a header, an extension block or a block of a sparse map.
  Result<Next> readBlock(const std::uint8_t* block);
  // Reads what belongs to a special header's content from the front of `bytes`.
  Result<Next> readSpecial(std::span<const std::uint8_t>& bytes);
  // The size of the special header's content, once readBlock asked for it.
  std::uint64_t specialSize() const { return special_.size(); }

  // True when what was read ends between entries: no block of the current entry is owed and
  // no special header waits for its entry.
  bool betweenEntries() const { return expect_ == Block::kHeader && !special_.pending(); }

  // The entry to start, and for a sparse file the chunks of its content.
  const TarEntry& entry() const { return entry_; }
  std::optional<std::vector<SparseChunk>> takeChunks() {
    return std::exchange(chunks_, std::nullopt);
  }

 private:
  enum class Block { kHeader, kSparseExt, kSparseMap };

  Result<Next> readHeader(const std::uint8_t* block);
  Result<Next> beginSpecial(const HeaderBlock& header);
  Result<Next> endSpecial();
  Result<Next> beginSparse(TarEntry entry, const SparseRecords& sparse);
  Result<Next> readSparseMap(const std::uint8_t* block);

  Block expect_ = Block::kHeader;
  ExtensionHeaders special_;
  std::optional<SparseMapText> mapText_;
  TarEntry entry_;
  std::optional<std::vector<SparseChunk>> chunks_;
};

}  // namespace kitbag::tar
