// Sparse files as GNU tar writes them in pax archives: a regular entry whose data is only the
// file's data chunks, packed, with a map saying where each chunk lies in the expanded file.
// Versions 0.0 and 0.1 carry the map in the entry's pax records (repeated offset/numbytes
// pairs, or one "offset,size,..." list); 1.0 carries it at the start of the entry's data as
// decimal lines (the count, then offset and size of each chunk), padded to a whole block.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kitbag::tar {

struct SparseChunk {
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

// A sparse file's map checked against the entry: chunks in ascending order, none overlapping
// the one before, each within the real size, their lengths adding up to no more than the
// entry's data (what the data holds beyond them is not part of the file).
Status checkSparseMap(std::span<const SparseChunk> chunks, std::int64_t realSize,
                      std::int64_t dataSize);

// The GNU.sparse records of one pax header.
class SparseRecords {
 public:
  // What the records make of the entry they describe.
  struct Plan {
    std::int64_t realSize = 0;
    bool mapInData = false;             // 1.0: the map is read from the entry's data
    std::vector<SparseChunk> chunks{};  // 0.0 and 0.1: the map, checked
  };

  // Takes a record whose key begins "GNU.sparse."; other keys of that family are ignored. A
  // malformed value, or an offset and size out of their alternating order, is a failure.
  Status take(std::string_view key, std::string_view value);

  // True when the records make the entry a sparse file (any of them but the name).
  bool sparse() const;
  // GNU.sparse.name: the real name of the entry.
  const std::optional<std::string>& name() const { return name_; }

  // The map for an entry with `dataSize` bytes of data, or why it cannot be had.
  Result<Plan> plan(std::int64_t dataSize) const;

 private:
  std::optional<std::int64_t> major_, minor_, size_, realSize_, numBlocks_;
  std::optional<std::string> name_;
  std::optional<std::vector<SparseChunk>> list_;  // GNU.sparse.map (0.1)
  std::vector<SparseChunk> pairs_;                // GNU.sparse.offset/numbytes (0.0)
  bool pairOpen_ = false;                         // an offset waits for its numbytes
};

// The map at the start of a 1.0 sparse file's data, read block by block and checked against
// the data that follows it; a map of more than its limit is refused, as it is held in memory.
class SparseMapText {
 public:
  // The map of a file of `realSize` bytes at the start of its `dataSize` bytes of data, at most
  // `maxBytes` long.
  SparseMapText(std::int64_t realSize, std::int64_t dataSize, std::int64_t maxBytes)
      : realSize_(realSize), dataLeft_(dataSize), maxBytes_(maxBytes) {}

  // Fails when the data has no whole block left for the map's next block.
  Status checkRoom() const;
  // Reads the next 512-byte block of the map; true once the map is complete (the rest of that
  // block is padding) and fits the data after it, or the failure when it is not a map.
  Result<bool> readBlock(std::span<const std::uint8_t> block);
  // The bytes of data after the map's blocks: the chunks' data.
  std::int64_t dataLeft() const { return dataLeft_; }
  std::vector<SparseChunk> takeChunks() { return std::move(chunks_); }

 private:
  Result<bool> parse(std::span<const std::uint8_t> block);
  void number(std::int64_t value);

  std::int64_t realSize_;
  std::int64_t dataLeft_;
  std::int64_t maxBytes_;
  std::int64_t bytesRead_ = 0;
  std::uint64_t value_ = 0;
  bool inNumber_ = false;
  std::optional<std::int64_t> count_, offset_;
  std::vector<SparseChunk> chunks_;
  bool complete_ = false;
};

}  // namespace kitbag::tar
