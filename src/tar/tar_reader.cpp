// The state machine over the pushed bytes. The blocks before an entry's content are framed
// (block_framing) and read for what they mean by entry_headers; a special header's content and an
// entry's content pass through unframed, the latter to the visitor piece by piece, each piece
// with its offset in the file (content_walker); the padding after either is skipped while the
// next block is framed. Input that ends between entries, with no special header waiting for its
// entry, is a complete archive even without its end marker; input that ends anywhere else was
// cut short.
#include "tar/tar_reader.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace kitbag::tar {

bool TarReader::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    switch (phase_) {
      case Phase::kHeaders:
        if (const std::uint8_t* block = blocks_.take(bytes)) follow(headers_.readBlock(block));
        break;
      case Phase::kSpecial:
        follow(headers_.readSpecial(bytes));
        break;
      case Phase::kContent:
        consumeContent(bytes);
        break;
      case Phase::kEnded:
      case Phase::kFailed:
        return false;
    }
  }
  return phase_ != Phase::kEnded && phase_ != Phase::kFailed;
}

void TarReader::finish(const Status& cut) {
  if (phase_ == Phase::kEnded || phase_ == Phase::kFailed) return;
  const bool inContent = phase_ == Phase::kContent;
  if (cut) {
    fail(*cut, false, inContent);
    return;
  }
  // Between entries: complete, unless a special header promised an entry still to come.
  if (phase_ == Phase::kHeaders && !blocks_.partial() && headers_.betweenEntries()) {
    phase_ = Phase::kEnded;
    return;
  }
  fail(Error("unexpected EOF"), false, inContent);
}

void TarReader::follow(Result<EntryHeaders::Next> next) {
  if (!next) {
    fail(next.error(), false, false);
    return;
  }
  switch (*next) {
    case EntryHeaders::Next::kBlock:
      phase_ = Phase::kHeaders;
      return;
    case EntryHeaders::Next::kSpecial:
      // The content of a special header that has just begun is padded to a block.
      if (phase_ == Phase::kHeaders) blocks_.skip(paddingAfter(headers_.specialSize()));
      phase_ = Phase::kSpecial;
      return;
    case EntryHeaders::Next::kEntry:
      startEntry();
      return;
    case EntryHeaders::Next::kEnd:
      phase_ = Phase::kEnded;
      return;
  }
}

void TarReader::startEntry() {
  std::optional<std::vector<SparseChunk>> chunks = headers_.takeChunks();
  const TarEntry& entry = headers_.entry();
  if (visitorFails(visitor_.OnEntry(entry))) return;
  const auto size = static_cast<std::uint64_t>(entry.size);
  blocks_.skip(paddingAfter(size));
  content_.start(size, std::move(chunks));
  if (content_.done()) {
    endContent();
  } else {
    phase_ = Phase::kContent;
  }
}

void TarReader::consumeContent(std::span<const std::uint8_t>& bytes) {
  const std::size_t n = content_.pieceLength(bytes.size());
  const Status st = visitor_.OnContent(content_.offset(), bytes.first(n));
  bytes = bytes.subspan(n);
  if (visitorFails(st)) return;
  content_.advance(n);
  if (content_.done()) endContent();
}

void TarReader::endContent() {
  // What the data holds after a sparse file's last chunk is skipped with the padding.
  blocks_.skip(content_.finish());
  if (visitorFails(visitor_.OnEntryEnd())) return;
  phase_ = Phase::kHeaders;
}

void TarReader::fail(Error error, bool fromVisitor, bool inContent) {
  phase_ = Phase::kFailed;
  failure_ = Failure{std::move(error), fromVisitor, inContent};
}

bool TarReader::visitorFails(const Status& status) {
  if (!status) return false;
  fail(*status, true, false);
  return true;
}

}  // namespace kitbag::tar
