// A push-style tar reader: bytes arrive in chunks of any size and come out as entries and their
// content, handed on straight from the input without buffering an entry. It reads ustar (with its
// name prefix), pax per-entry headers (path, linkpath, size), GNU long names and long link names,
// GNU sparse files in pax archives (versions 0.0, 0.1 and 1.0), base-256 numbers and old-style
// headers; it verifies every header checksum and bounds every long name, pax value and sparse
// map it holds in memory, so no archive can exhaust memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/error.h"
#include "stream/stream.h"
#include "tar/pax_records.h"
#include "tar/sparse_map.h"

namespace kitbag::tar {

// One archive entry as the extraction sees it, with extended headers already folded in.
struct TarEntry {
  std::string name;
  std::string linkname;
  char typeflag = '0';  // the raw type flag; an old-style NUL flag is reported as '0' or '5'
  std::int64_t mode = 0;
  std::int64_t size = 0;  // the number of content bytes that follow (0 for header-only types)
  // A sparse file: the size of the expanded file, whose content (size bytes) arrives in chunks
  // at their offsets; what lies between them is a hole.
  std::optional<std::int64_t> sparseSize;
};

// Receives what the reader finds, in archive order.
class TarVisitor {
 public:
  virtual ~TarVisitor() = default;
  // The header of the next entry; a failure ends the reading with it.
  virtual Status OnEntry(const TarEntry& entry) = 0;
  // The next piece of the current entry's content, straight from the input buffer, and where
  // it lies in the file: consecutive from 0, except across the holes of a sparse file.
  virtual Status OnContent(std::int64_t offset, std::span<const std::uint8_t> bytes) = 0;
  // All of the current entry's content has been delivered.
  virtual Status OnEntryEnd() = 0;
};

class TarReader final : public stream::ByteSink {
 public:
  // How reading went wrong: the reason, and whether the visitor failed or the input did (and if
  // the input, whether it failed inside an entry's content rather than inside a header).
  struct Failure {
    Error error;
    bool fromVisitor = false;
    bool inContent = false;
  };

  // The visitor must outlive the reader.
  explicit TarReader(TarVisitor& visitor) : visitor_(visitor) {}

  // Consumes `bytes`; returns false once no more are wanted (end marker seen, or failed).
  bool Write(std::span<const std::uint8_t> bytes) override;

  // Marks the end of the input; `cut` is the failure that cut it short, if any. Decides whether
  // an archive without its end marker is complete.
  void finish(const Status& cut);

  // True once the end of the archive was found (marker or a complete stop).
  bool ended() const { return phase_ == Phase::kEnded; }
  // The failure, once reading failed.
  const std::optional<Failure>& failure() const { return failure_; }

  // Every GNU long name and sparse map held in memory is at most this large (and so are the
  // values kept from a pax header, whatever its size).
  static constexpr std::int64_t kMaxSpecialSize = PaxRecordReader::kMaxKept;

 private:
  static constexpr std::size_t kBlock = 512;
  enum class Phase {
    kHeader,     // collecting a header block
    kSparseExt,  // collecting an old GNU sparse extension block
    kSparseMap,  // collecting the blocks of a sparse map at the start of an entry's data
    kContent,    // handing an entry's content to the visitor
    kSpecial,    // collecting a pax or GNU long-name header's content
    kPadding,    // skipping the padding to the next block
    kEnded,
    kFailed,
  };

  // What extended headers set for the next entry; the entry or a global header clears it.
  struct Overrides {
    std::optional<std::string> longName, longLink, paxPath, paxLinkpath;
    std::optional<std::int64_t> paxSize;
    SparseRecords paxSparse;
    bool pending = false;  // a pax or GNU long-name header waits for its entry
  };

  // Each takes what its phase consumes from the front of `bytes`.
  void consumeBlocks(std::span<const std::uint8_t>& bytes);
  void consumeContent(std::span<const std::uint8_t>& bytes);
  void consumeSpecial(std::span<const std::uint8_t>& bytes);
  void consumePadding(std::span<const std::uint8_t>& bytes);

  void processBlock(const std::uint8_t* block);
  void processHeader(const std::uint8_t* block);
  void beginSpecial(char type, std::string name, std::int64_t size);
  static TarEntry foldOverrides(TarEntry entry, const Overrides& overrides);
  void beginSparse(TarEntry entry, const SparseRecords& sparse);
  void processSpecial();
  void applyGlobalHeader();
  void processSparseMap(const std::uint8_t* block);
  void startEntry();
  void nextChunk();
  void endContent();
  void fail(Error error, bool fromVisitor, bool inContent);
  void failVisitor(Status status);

  TarVisitor& visitor_;
  Phase phase_ = Phase::kHeader;
  std::array<std::uint8_t, kBlock> block_{};
  std::size_t filled_ = 0;
  std::uint64_t remaining_ = 0;  // content or special bytes still to come
  std::uint64_t padding_ = 0;    // padding bytes still to skip

  // The special header being collected and what earlier special headers set for the next entry.
  char specialType_ = 0;
  std::string specialName_;
  std::string special_;                 // a GNU long name or link
  std::optional<PaxRecordReader> pax_;  // reading a pax header's records
  Overrides overrides_;

  // Where the content goes: for a sparse file its chunks, the next one to take, the bytes left
  // of the current one and where in the file the next byte lies.
  std::vector<SparseChunk> chunks_;
  std::size_t nextChunk_ = 0;
  std::uint64_t chunkLeft_ = 0;
  std::int64_t fileOffset_ = 0;
  std::optional<SparseMapText> mapText_;

  TarEntry entry_;  // the entry being read, complete once its header is processed
  std::optional<Failure> failure_;
};

}  // namespace kitbag::tar
