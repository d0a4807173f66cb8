// A push-style tar reader: bytes arrive in chunks of any size and come out as entries and their
// content, handed on straight from the input without buffering an entry. It reads ustar (with its
// name prefix), pax per-entry headers (path, linkpath, size), GNU long names and long link names,
// GNU sparse files in pax archives (versions 0.0, 0.1 and 1.0), base-256 numbers and old-style
// headers; it verifies every header checksum and bounds every long name, pax value and sparse
// map it holds in memory, so no archive can exhaust memory. What it cannot read for certain ends
// the reading with a failure: a header that fails its checksum, a malformed number, pax record or
// sparse map, a sparse format of another version, the end of the archive where a special header
// promised an entry. It stops at the end marker and wants nothing after it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/error.h"
#include "stream/stream.h"
#include "tar/block_framing.h"
#include "tar/content_walker.h"
#include "tar/entry_headers.h"
#include "tar/tar_entry.h"

namespace kitbag::tar {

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
  static constexpr std::int64_t kMaxSpecialSize = EntryHeaders::kMaxHeld;

 private:
  enum class Phase {
    kHeaders,  // framing the blocks before an entry's content, and the padding before them
    kSpecial,  // passing a special header's content on to the headers
    kContent,  // handing an entry's content to the visitor
    kEnded,
    kFailed,
  };

  // Goes on as the headers say.
  void follow(Result<EntryHeaders::Next> next);
  void consumeContent(std::span<const std::uint8_t>& bytes);
  void startEntry();
  void endContent();
  void fail(Error error, bool fromVisitor, bool inContent);
  // Ends the reading with the visitor's failure, if any; true when there was one.
  bool visitorFails(const Status& status);

  TarVisitor& visitor_;
  Phase phase_ = Phase::kHeaders;
  BlockFramer blocks_;
  EntryHeaders headers_;
  ContentWalker content_;
  std::optional<Failure> failure_;
};

}  // namespace kitbag::tar
