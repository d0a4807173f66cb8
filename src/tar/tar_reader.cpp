// The tar state machine. Input is consumed block by block where headers are concerned and
// passed through untouched where content is concerned; the only data it keeps are one header
// block, GNU long names and the pax values it applies, each bounded.
#include "tar/tar_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/format.h"
#include "tar/pax_records.h"
#include "tar/tar_numbers.h"

namespace kitbag::tar {

namespace {

// The header block; the GNU fields overlay the ustar prefix.
struct RawHeader {
  char name[100];
  char mode[8];
  char uid[8];
  char gid[8];
  char size[12];
  char mtime[12];
  char chksum[8];
  char typeflag;
  char linkname[100];
  char magic[6];
  char version[2];
  char uname[32];
  char gname[32];
  char devmajor[8];
  char devminor[8];
  char prefix[155];
  char pad[12];
};
static_assert(sizeof(RawHeader) == 512);

// Offsets of the old GNU sparse extension flags.
constexpr std::size_t kGnuIsExtended = 482;
constexpr std::size_t kSparseExtIsExtended = 504;

Error invalidHeader() { return Error("tar: invalid tar header"); }
Error mapPastData() { return Error("tar: malformed sparse map: it runs past the entry's data"); }
Error unexpectedEof() { return Error("unexpected EOF"); }

// A NUL-terminated field.
std::string_view fieldString(const char* field, std::size_t size) {
  const void* nul = std::memchr(field, 0, size);
  return {field, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size};
}

// Header-only types carry no content whatever their size field says.
bool isHeaderOnly(char type) { return type >= '1' && type <= '6'; }

bool isZeroBlock(const std::uint8_t* block) {
  return std::all_of(block, block + 512, [](std::uint8_t c) { return c == 0; });
}

// Both the unsigned and the signed sum are accepted, as old writers used either.
bool checksumMatches(const std::uint8_t* block, std::int64_t stored) {
  std::int64_t unsignedSum = 0, signedSum = 0;
  for (std::size_t i = 0; i < 512; ++i) {
    const bool inField = i >= 148 && i < 156;
    const std::uint8_t c = inField ? std::uint8_t{' '} : block[i];
    unsignedSum += c;
    signedSum += static_cast<std::int8_t>(c);
  }
  return stored == unsignedSum || stored == signedSum;
}

}  // namespace

bool TarReader::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    switch (phase_) {
      case Phase::kHeader:
      case Phase::kSparseExt:
      case Phase::kSparseMap:
        consumeBlocks(bytes);
        break;
      case Phase::kContent:
        consumeContent(bytes);
        break;
      case Phase::kSpecial:
        consumeSpecial(bytes);
        break;
      case Phase::kPadding:
        consumePadding(bytes);
        break;
      case Phase::kEnded:
      case Phase::kFailed:
        return false;
    }
  }
  return phase_ != Phase::kEnded && phase_ != Phase::kFailed;
}

void TarReader::consumeBlocks(std::span<const std::uint8_t>& bytes) {
  if (filled_ == 0 && bytes.size() >= kBlock) {
    // A whole block in the input: parse it in place.
    const std::uint8_t* block = bytes.data();
    bytes = bytes.subspan(kBlock);
    processBlock(block);
    return;
  }
  const std::size_t n = std::min(kBlock - filled_, bytes.size());
  std::memcpy(block_.data() + filled_, bytes.data(), n);
  filled_ += n;
  bytes = bytes.subspan(n);
  if (filled_ == kBlock) {
    filled_ = 0;
    processBlock(block_.data());
  }
}

void TarReader::consumeContent(std::span<const std::uint8_t>& bytes) {
  const std::size_t n = static_cast<std::size_t>(
      std::min({remaining_, chunkLeft_, static_cast<std::uint64_t>(bytes.size())}));
  const Status st = visitor_.OnContent(fileOffset_, bytes.first(n));
  bytes = bytes.subspan(n);
  if (st) {
    failVisitor(st);
    return;
  }
  remaining_ -= n;
  chunkLeft_ -= n;
  fileOffset_ += static_cast<std::int64_t>(n);
  if (remaining_ != 0 && chunkLeft_ == 0) nextChunk();
  if (remaining_ == 0 || chunkLeft_ == 0) endContent();
}

void TarReader::consumeSpecial(std::span<const std::uint8_t>& bytes) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
  if (pax_) {
    if (Status st = pax_->feed(bytes.first(n))) {
      fail(*st, false, false);
      return;
    }
  } else {
    special_.append(reinterpret_cast<const char*>(bytes.data()), n);
  }
  bytes = bytes.subspan(n);
  remaining_ -= n;
  if (remaining_ == 0) processSpecial();
}

void TarReader::consumePadding(std::span<const std::uint8_t>& bytes) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(padding_, bytes.size()));
  bytes = bytes.subspan(n);
  padding_ -= n;
  if (padding_ == 0) phase_ = Phase::kHeader;
}

void TarReader::finish(const Status& cut) {
  if (phase_ == Phase::kEnded || phase_ == Phase::kFailed) return;
  if (cut) {
    fail(*cut, false, phase_ == Phase::kContent);
    return;
  }
  switch (phase_) {
    case Phase::kHeader:
    case Phase::kPadding:
      // Between entries: complete, unless an extended header promised an entry still to come.
      if (overrides_.pending || (phase_ != Phase::kPadding && filled_ != 0)) {
        fail(unexpectedEof(), false, false);
      } else {
        phase_ = Phase::kEnded;
      }
      return;
    case Phase::kContent:
      fail(unexpectedEof(), false, true);
      return;
    default:
      fail(unexpectedEof(), false, false);
      return;
  }
}

void TarReader::processBlock(const std::uint8_t* block) {
  switch (phase_) {
    case Phase::kSparseExt:
      // The extension only maps the sparse file's holes; its content follows the last one.
      if (block[kSparseExtIsExtended] == 0) startEntry();
      return;
    case Phase::kSparseMap:
      processSparseMap(block);
      return;
    default:
      if (isZeroBlock(block)) {
        if (overrides_.pending) {
          fail(Error("tar: end of archive right after an extended header"), false, false);
          return;
        }
        // The end marker's first block ends the archive, whatever follows it: some writers
        // leave out the second block or put other bytes there.
        phase_ = Phase::kEnded;
        return;
      }
      processHeader(block);
  }
}

void TarReader::processHeader(const std::uint8_t* block) {
  const auto& h = *reinterpret_cast<const RawHeader*>(block);
  const auto chksum = parseNumericField(h.chksum, sizeof h.chksum);
  if (!chksum || !checksumMatches(block, *chksum)) {
    fail(Error("tar: invalid header checksum"), false, false);
    return;
  }
  const auto size = parseNumericField(h.size, sizeof h.size);
  const auto mode = parseNumericField(h.mode, sizeof h.mode);
  if (!size || *size < 0 || !mode) {
    fail(invalidHeader(), false, false);
    return;
  }
  const char type = h.typeflag;
  if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
    beginSpecial(type, std::string(fieldString(h.name, sizeof h.name)), *size);
    return;
  }

  TarEntry entry;
  entry.typeflag = type;
  entry.mode = *mode;
  entry.size = *size;
  entry.name = std::string(fieldString(h.name, sizeof h.name));
  const bool ustar = std::string_view(h.magic, sizeof h.magic) == std::string_view("ustar\0", 6);
  if (ustar) {
    const std::string_view prefix = fieldString(h.prefix, sizeof h.prefix);
    if (!prefix.empty()) entry.name = std::string(prefix) + "/" + entry.name;
  }
  entry.linkname = std::string(fieldString(h.linkname, sizeof h.linkname));
  const Overrides overrides = std::exchange(overrides_, Overrides());
  entry = foldOverrides(std::move(entry), overrides);
  if (entry.typeflag == '0' && overrides.paxSparse.sparse()) {
    beginSparse(std::move(entry), overrides.paxSparse);
    return;
  }
  entry_ = std::move(entry);
  const bool gnu = std::string_view(h.magic, sizeof h.magic) == "ustar " &&
                   std::string_view(h.version, sizeof h.version) == std::string_view(" \0", 2);
  if (type == 'S' && gnu && block[kGnuIsExtended] != 0) {
    phase_ = Phase::kSparseExt;
    return;
  }
  startEntry();
}

void TarReader::beginSpecial(char type, std::string name, std::int64_t size) {
  // A long name is held whole; pax records are read as they come.
  const bool pax = type == 'x' || type == 'g';
  if (!pax && size > kMaxSpecialSize) {
    fail(Error(format("tar: special header of %d bytes exceeds the limit of %d", size,
                      kMaxSpecialSize)),
         false, false);
    return;
  }
  specialType_ = type;
  specialName_ = std::move(name);
  special_.clear();
  pax_.reset();
  if (pax) pax_.emplace(type == 'x');
  remaining_ = static_cast<std::uint64_t>(size);
  padding_ = (kBlock - remaining_ % kBlock) % kBlock;
  phase_ = Phase::kSpecial;
  if (remaining_ == 0) processSpecial();
}

// Folding order: pax records first, GNU long names over them, a sparse file's real name over
// both; the last header of a kind wins.
TarEntry TarReader::foldOverrides(TarEntry entry, const Overrides& o) {
  if (o.paxPath) entry.name = *o.paxPath;
  if (o.paxLinkpath) entry.linkname = *o.paxLinkpath;
  if (o.paxSize) entry.size = *o.paxSize;
  if (o.longName) entry.name = *o.longName;
  if (o.longLink) entry.linkname = *o.longLink;
  if (o.paxSparse.name()) entry.name = *o.paxSparse.name();
  if (entry.typeflag == '\0') entry.typeflag = entry.name.ends_with('/') ? '5' : '0';
  if (isHeaderOnly(entry.typeflag)) entry.size = 0;
  return entry;
}

void TarReader::beginSparse(TarEntry entry, const SparseRecords& sparse) {
  Result<SparseRecords::Plan> plan = sparse.plan(entry.size);
  if (!plan) {
    fail(plan.error(), false, false);
    return;
  }
  entry.sparseSize = plan->realSize;
  entry_ = std::move(entry);
  if (plan->mapInData) {
    // The map comes first, in whole blocks of the entry's data; the chunks follow it.
    remaining_ = static_cast<std::uint64_t>(entry_.size);
    mapText_.emplace();
    phase_ = Phase::kSparseMap;
    if (remaining_ < kBlock) fail(mapPastData(), false, false);
    return;
  }
  chunks_ = std::move(plan->chunks);
  startEntry();
}

void TarReader::processSparseMap(const std::uint8_t* block) {
  remaining_ -= kBlock;
  Result<bool> complete = mapText_->readBlock({block, kBlock});
  if (!complete) {
    fail(complete.error(), false, false);
    return;
  }
  if (!*complete) {
    if (mapText_->bytesRead() >= kMaxSpecialSize) {
      fail(Error(format("tar: sparse map exceeds the limit of %d bytes", kMaxSpecialSize)), false,
           false);
    } else if (remaining_ < kBlock) {
      fail(mapPastData(), false, false);
    }
    return;
  }
  chunks_ = mapText_->takeChunks();
  mapText_.reset();
  entry_.size = static_cast<std::int64_t>(remaining_);
  if (Status st = checkSparseMap(chunks_, *entry_.sparseSize, entry_.size)) {
    fail(*st, false, false);
    return;
  }
  startEntry();
}

void TarReader::startEntry() {
  if (Status st = visitor_.OnEntry(entry_)) {
    failVisitor(st);
    return;
  }
  remaining_ = static_cast<std::uint64_t>(entry_.size);
  padding_ = (kBlock - remaining_ % kBlock) % kBlock;
  // A plain entry is one chunk at offset 0; a sparse file's chunks were checked to fit in its
  // data, and what the data holds after them is skipped.
  fileOffset_ = 0;
  chunkLeft_ = entry_.sparseSize ? 0 : remaining_;
  nextChunk_ = 0;
  if (remaining_ != 0) nextChunk();
  if (remaining_ == 0 || chunkLeft_ == 0) {
    endContent();
  } else {
    phase_ = Phase::kContent;
  }
}

void TarReader::nextChunk() {
  // Chunks of no length carry nothing; skipping them leaves the hole they stand for.
  while (chunkLeft_ == 0 && nextChunk_ < chunks_.size()) {
    fileOffset_ = chunks_[nextChunk_].offset;
    chunkLeft_ = static_cast<std::uint64_t>(chunks_[nextChunk_].length);
    ++nextChunk_;
  }
}

void TarReader::endContent() {
  // Data beyond a sparse map's last chunk belongs to no part of the file: it is skipped, as
  // other readers do.
  padding_ += remaining_;
  remaining_ = 0;
  if (entry_.sparseSize) std::vector<SparseChunk>().swap(chunks_);  // a long map goes with it
  if (Status st = visitor_.OnEntryEnd()) {
    failVisitor(st);
    return;
  }
  phase_ = padding_ > 0 ? Phase::kPadding : Phase::kHeader;
}

void TarReader::processSpecial() {
  phase_ = padding_ > 0 ? Phase::kPadding : Phase::kHeader;
  const char type = specialType_;
  if (type == 'L' || type == 'K') {
    // The content is the name, NUL-terminated.
    std::string value(fieldString(special_.data(), special_.size()));
    (type == 'L' ? overrides_.longName : overrides_.longLink) = std::move(value);
    special_.clear();
    overrides_.pending = true;
    return;
  }
  Result<PaxRecords> records = pax_->finish();
  pax_.reset();
  if (!records) {
    fail(records.error(), false, false);
    return;
  }
  if (type == 'g') {
    applyGlobalHeader();
    return;
  }
  // A later per-entry header replaces an earlier one as a whole.
  overrides_.paxPath = std::move(records->path);
  overrides_.paxLinkpath = std::move(records->linkpath);
  overrides_.paxSize = records->size;
  overrides_.paxSparse = std::move(records->sparse);
  overrides_.pending = true;
}

// A global header is never applied; it is reported as an entry of its own, and whatever
// earlier special headers set is dropped with it.
void TarReader::applyGlobalHeader() {
  overrides_ = Overrides();
  TarEntry entry;
  entry.name = specialName_;
  entry.typeflag = 'g';
  entry_ = std::move(entry);
  const std::uint64_t padding = padding_;
  startEntry();
  padding_ = padding;  // the records' padding is still to be skipped
  if (phase_ == Phase::kHeader && padding_ > 0) phase_ = Phase::kPadding;
}

void TarReader::fail(Error error, bool fromVisitor, bool inContent) {
  phase_ = Phase::kFailed;
  failure_ = Failure{std::move(error), fromVisitor, inContent};
}

void TarReader::failVisitor(Status status) { fail(std::move(*status), true, false); }

}  // namespace kitbag::tar
