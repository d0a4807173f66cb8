// The tar state machine. Input is consumed block by block where headers are concerned and
// passed through untouched where content is concerned; the only data it keeps are one header
// block and the content of special headers, each bounded by kMaxSpecialSize.
#include "archiver/tar_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "archiver/tar_numbers.h"
#include "core/format.h"

namespace kitbag::archiver {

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
      case Phase::kSecondZero:
      case Phase::kSparseExt:
      case Phase::kSparseMap: {
        if (filled_ == 0 && bytes.size() >= kBlock) {
          // A whole block in the input: parse it in place.
          const std::uint8_t* block = bytes.data();
          bytes = bytes.subspan(kBlock);
          processBlock(block);
          break;
        }
        const std::size_t n = std::min(kBlock - filled_, bytes.size());
        std::memcpy(block_.data() + filled_, bytes.data(), n);
        filled_ += n;
        bytes = bytes.subspan(n);
        if (filled_ == kBlock) {
          filled_ = 0;
          processBlock(block_.data());
        }
        break;
      }
      case Phase::kContent: {
        const std::size_t n = static_cast<std::size_t>(
            std::min({remaining_, chunkLeft_, static_cast<std::uint64_t>(bytes.size())}));
        const Status st = visitor_.OnContent(fileOffset_, bytes.first(n));
        bytes = bytes.subspan(n);
        if (st) {
          failVisitor(st);
          break;
        }
        remaining_ -= n;
        chunkLeft_ -= n;
        fileOffset_ += static_cast<std::int64_t>(n);
        if (remaining_ == 0) {
          endContent();
        } else if (chunkLeft_ == 0) {
          nextChunk();
        }
        break;
      }
      case Phase::kSpecial: {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
        special_.append(reinterpret_cast<const char*>(bytes.data()), n);
        bytes = bytes.subspan(n);
        remaining_ -= n;
        if (remaining_ == 0) processSpecial();
        break;
      }
      case Phase::kPadding: {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(padding_, bytes.size()));
        bytes = bytes.subspan(n);
        padding_ -= n;
        if (padding_ == 0) phase_ = Phase::kHeader;
        break;
      }
      case Phase::kEnded:
      case Phase::kFailed:
        return false;
    }
  }
  return phase_ != Phase::kEnded && phase_ != Phase::kFailed;
}

void TarReader::Finish(const Status& cut) {
  if (phase_ == Phase::kEnded || phase_ == Phase::kFailed) return;
  if (cut) {
    fail(*cut, false, phase_ == Phase::kContent);
    return;
  }
  switch (phase_) {
    case Phase::kHeader:
    case Phase::kSecondZero:
    case Phase::kPadding:
      // Between entries, or right after the first block of the end marker: complete, unless
      // an extended header promised an entry still to come.
      if (extendedPending_ || (phase_ != Phase::kPadding && filled_ != 0)) {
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
    case Phase::kSecondZero:
      if (isZeroBlock(block)) {
        phase_ = Phase::kEnded;
      } else {
        fail(invalidHeader(), false, false);
      }
      return;
    case Phase::kSparseExt:
      // The extension only maps the sparse file's holes; its content follows the last one.
      if (block[kSparseExtIsExtended] == 0) startEntry();
      return;
    case Phase::kSparseMap:
      processSparseMap(block);
      return;
    default:
      if (isZeroBlock(block)) {
        if (extendedPending_) {
          fail(Error("tar: end of archive right after an extended header"), false, false);
          return;
        }
        phase_ = Phase::kSecondZero;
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

  const std::string_view magic(h.magic, sizeof h.magic);
  const std::string_view version(h.version, sizeof h.version);
  const bool ustar = magic == std::string_view("ustar\0", 6);
  const bool gnu = magic == "ustar " && version == std::string_view(" \0", 2);
  const char type = h.typeflag;

  switch (type) {
    case 'x':
    case 'g':
    case 'L':
    case 'K':
      if (*size > kMaxSpecialSize) {
        fail(Error(format("tar: special header of %d bytes exceeds the limit of %d", *size,
                          kMaxSpecialSize)),
             false, false);
        return;
      }
      specialType_ = type;
      specialName_ = std::string(fieldString(h.name, sizeof h.name));
      special_.clear();
      remaining_ = static_cast<std::uint64_t>(*size);
      padding_ = (kBlock - remaining_ % kBlock) % kBlock;
      phase_ = Phase::kSpecial;
      if (remaining_ == 0) processSpecial();
      return;
    default:
      break;
  }

  TarEntry entry;
  entry.Typeflag = type;
  entry.Mode = *mode;
  entry.Size = *size;
  std::string name(fieldString(h.name, sizeof h.name));
  if (ustar) {
    const std::string_view prefix = fieldString(h.prefix, sizeof h.prefix);
    if (!prefix.empty()) name = std::string(prefix) + "/" + name;
  }
  entry.Name = std::move(name);
  entry.Linkname = std::string(fieldString(h.linkname, sizeof h.linkname));

  // Folding order: pax records first, GNU long names over them, a sparse file's real name over
  // both; the last header of a kind wins.
  if (paxPath_) entry.Name = *paxPath_;
  if (paxLinkpath_) entry.Linkname = *paxLinkpath_;
  if (paxSize_) entry.Size = *paxSize_;
  if (longName_) entry.Name = *longName_;
  if (longLink_) entry.Linkname = *longLink_;
  if (paxSparse_.name()) entry.Name = *paxSparse_.name();
  const SparseRecords sparse = std::move(paxSparse_);
  paxSparse_ = SparseRecords();
  paxPath_.reset();
  paxLinkpath_.reset();
  paxSize_.reset();
  longName_.reset();
  longLink_.reset();
  extendedPending_ = false;

  if (entry.Typeflag == '\0') entry.Typeflag = entry.Name.ends_with('/') ? '5' : '0';
  if (isHeaderOnly(entry.Typeflag)) entry.Size = 0;
  if (entry.Typeflag == '0' && sparse.sparse()) {
    Result<SparseRecords::Plan> plan = sparse.plan(entry.Size);
    if (!plan) {
      fail(plan.error(), false, false);
      return;
    }
    entry.SparseSize = plan->realSize;
    entry_ = std::move(entry);
    if (plan->mapInData) {
      // The map comes first, in whole blocks of the entry's data; the chunks follow it.
      remaining_ = static_cast<std::uint64_t>(entry_.Size);
      mapText_.emplace();
      phase_ = Phase::kSparseMap;
      if (remaining_ < kBlock) fail(mapPastData(), false, false);
      return;
    }
    chunks_ = std::move(plan->chunks);
    startEntry();
    return;
  }
  entry_ = std::move(entry);

  if (type == 'S' && gnu && block[kGnuIsExtended] != 0) {
    phase_ = Phase::kSparseExt;
    return;
  }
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
  entry_.Size = static_cast<std::int64_t>(remaining_);
  if (Status st = checkSparseMap(chunks_, *entry_.SparseSize, entry_.Size)) {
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
  remaining_ = static_cast<std::uint64_t>(entry_.Size);
  padding_ = (kBlock - remaining_ % kBlock) % kBlock;
  // A plain entry is one chunk at offset 0; a sparse file's chunks were checked to hold
  // exactly its data.
  fileOffset_ = 0;
  chunkLeft_ = entry_.SparseSize ? 0 : remaining_;
  nextChunk_ = 0;
  if (remaining_ == 0) {
    endContent();
  } else {
    nextChunk();
    phase_ = Phase::kContent;
  }
}

void TarReader::nextChunk() {
  // Chunks of no length carry nothing; skipping them leaves the hole they stand for.
  while (chunkLeft_ == 0 && nextChunk_ < chunks_.size()) {
    fileOffset_ = chunks_[nextChunk_].Offset;
    chunkLeft_ = static_cast<std::uint64_t>(chunks_[nextChunk_].Length);
    ++nextChunk_;
  }
}

void TarReader::endContent() {
  if (entry_.SparseSize) std::vector<SparseChunk>().swap(chunks_);  // a long map goes with it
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
    (type == 'L' ? longName_ : longLink_) = std::move(value);
    special_.clear();
    extendedPending_ = true;
    return;
  }

  // pax records: "LENGTH KEY=VALUE\n", LENGTH counting the whole record.
  std::optional<std::string> path, linkpath;
  std::optional<std::int64_t> size;
  SparseRecords sparse;
  std::string_view rest(special_);
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    const std::optional<std::int64_t> parsedLength =
        space == std::string_view::npos ? std::nullopt : parseDecimal(rest.substr(0, space));
    const std::int64_t length = parsedLength.value_or(0);
    if (length < 5 || static_cast<std::uint64_t>(length) > rest.size() ||
        static_cast<std::size_t>(length) <= space + 1 ||
        rest[static_cast<std::size_t>(length) - 1] != '\n') {
      fail(Error("tar: malformed pax record"), false, false);
      return;
    }
    const std::string_view record =
        rest.substr(space + 1, static_cast<std::size_t>(length) - space - 2);
    rest.remove_prefix(static_cast<std::size_t>(length));
    const std::size_t eq = record.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      fail(Error("tar: malformed pax record"), false, false);
      return;
    }
    const std::string_view key = record.substr(0, eq);
    const std::string_view value = record.substr(eq + 1);
    const bool isPath = key == "path" || key == "linkpath" || key == "uname" || key == "gname";
    if ((isPath && value.find('\0') != std::string_view::npos) ||
        key.find('\0') != std::string_view::npos) {
      fail(Error("tar: malformed pax record"), false, false);
      return;
    }
    if (key == "path") {
      path = std::string(value);
    } else if (key == "linkpath") {
      linkpath = std::string(value);
    } else if (key == "size") {
      size = parseDecimal(value);
      if (!size) {
        fail(Error("tar: malformed pax size record"), false, false);
        return;
      }
    } else if (type == 'x' && key.starts_with("GNU.sparse.")) {
      if (Status st = sparse.take(key, value)) {
        fail(*st, false, false);
        return;
      }
    }
  }
  special_.clear();

  if (type == 'g') {
    // A global header is never applied; it is reported as an entry of its own, and whatever
    // earlier special headers set is dropped with it.
    paxPath_.reset();
    paxLinkpath_.reset();
    paxSize_.reset();
    paxSparse_ = SparseRecords();
    longName_.reset();
    longLink_.reset();
    extendedPending_ = false;
    TarEntry entry;
    entry.Name = specialName_;
    entry.Typeflag = 'g';
    entry_ = std::move(entry);
    const std::uint64_t padding = padding_;
    startEntry();
    padding_ = padding;  // the records' padding is still to be skipped
    if (phase_ == Phase::kHeader && padding_ > 0) phase_ = Phase::kPadding;
    return;
  }
  // A later per-entry header replaces an earlier one as a whole.
  paxPath_ = std::move(path);
  paxLinkpath_ = std::move(linkpath);
  paxSize_ = size;
  paxSparse_ = std::move(sparse);
  extendedPending_ = true;
}

void TarReader::fail(Error error, bool fromVisitor, bool inContent) {
  phase_ = Phase::kFailed;
  failure_ = Failure{std::move(error), fromVisitor, inContent};
}

void TarReader::failVisitor(Status status) { fail(std::move(*status), true, false); }

}  // namespace kitbag::archiver
