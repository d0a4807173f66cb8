#include "tar/entry_headers.h"

#include <utility>

#include "tar/block_framing.h"

namespace kitbag::tar {

namespace {

// What the entry is once every header had its say: an old-style NUL type flag becomes a
// directory by the name's trailing slash, and header-only types carry no content whatever
// their size says.
void settleType(TarEntry& entry) {
  if (entry.typeflag == '\0') entry.typeflag = entry.name.ends_with('/') ? '5' : '0';
  if (entry.typeflag >= '1' && entry.typeflag <= '6') entry.size = 0;
}

}  // namespace

Result<EntryHeaders::Next> EntryHeaders::readBlock(const std::uint8_t* block) {
  switch (expect_) {
    case Block::kSparseExt:
      // The extension only maps the sparse file's holes; its content follows the last one.
      if (sparseExtensionContinues(block)) return Next::kBlock;
      expect_ = Block::kHeader;
      return Next::kEntry;
    case Block::kSparseMap:
      return readSparseMap(block);
    case Block::kHeader:
      break;
  }
  if (!isZeroBlock(block)) return readHeader(block);
  if (special_.pending()) return Error("tar: end of archive right after an extended header");
  // The end marker's first block ends the archive, whatever follows it: some writers leave out
  // the second block or put other bytes there.
  return Next::kEnd;
}

Result<EntryHeaders::Next> EntryHeaders::readSpecial(std::span<const std::uint8_t>& bytes) {
  if (Status st = special_.feed(bytes)) return *st;
  if (!special_.complete()) return Next::kSpecial;
  return endSpecial();
}

Result<EntryHeaders::Next> EntryHeaders::readHeader(const std::uint8_t* block) {
  Result<HeaderBlock> header = readHeaderBlock(block);
  if (!header) return header.error();
  if (ExtensionHeaders::isSpecial(header->typeflag)) return beginSpecial(*header);
  ExtensionHeaders::Folded next = special_.fold(header->entry());
  settleType(next.entry);
  if (next.entry.typeflag == '0' && next.sparse.sparse()) {
    return beginSparse(std::move(next.entry), next.sparse);
  }
  entry_ = std::move(next.entry);
  if (header->sparseExtended) {
    expect_ = Block::kSparseExt;
    return Next::kBlock;
  }
  return Next::kEntry;
}

Result<EntryHeaders::Next> EntryHeaders::beginSpecial(const HeaderBlock& header) {
  if (Status st = special_.begin(header.typeflag, header.name, header.size)) return *st;
  if (!special_.complete()) return Next::kSpecial;
  return endSpecial();
}

Result<EntryHeaders::Next> EntryHeaders::endSpecial() {
  Result<std::optional<TarEntry>> global = special_.end();
  if (!global) return global.error();
  if (!*global) return Next::kBlock;
  // A global header is reported as an entry of its own.
  entry_ = std::move(**global);
  return Next::kEntry;
}

Result<EntryHeaders::Next> EntryHeaders::beginSparse(TarEntry entry, const SparseRecords& sparse) {
  Result<SparseRecords::Plan> plan = sparse.plan(entry.size);
  if (!plan) return plan.error();
  entry.sparseSize = plan->realSize;
  entry_ = std::move(entry);
  if (!plan->mapInData) {
    chunks_ = std::move(plan->chunks);
    return Next::kEntry;
  }
  // The map comes first, in whole blocks of the entry's data; the chunks follow it.
  mapText_.emplace(plan->realSize, entry_.size, kMaxHeld);
  if (Status st = mapText_->checkRoom()) return *st;
  expect_ = Block::kSparseMap;
  return Next::kBlock;
}

Result<EntryHeaders::Next> EntryHeaders::readSparseMap(const std::uint8_t* block) {
  Result<bool> complete = mapText_->readBlock({block, kBlockSize});
  if (!complete) return complete.error();
  if (!*complete) return Next::kBlock;
  entry_.size = mapText_->dataLeft();
  chunks_ = mapText_->takeChunks();
  mapText_.reset();
  expect_ = Block::kHeader;
  return Next::kEntry;
}

}  // namespace kitbag::tar
