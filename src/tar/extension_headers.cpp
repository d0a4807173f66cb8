#include "tar/extension_headers.h"

#include <algorithm>
#include <utility>

#include "core/format.h"
#include "tar/header_block.h"

namespace kitbag::tar {

Status ExtensionHeaders::begin(char type, std::string_view name, std::int64_t size) {
  // A long name is held whole; pax records are read as they come.
  const bool pax = type == 'x' || type == 'g';
  if (!pax && size > kMaxHeld) {
    return Error(format("tar: special header of %d bytes exceeds the limit of %d", size, kMaxHeld));
  }
  type_ = type;
  name_ = std::string(name);
  size_ = static_cast<std::uint64_t>(size);
  remaining_ = size_;
  longName_.clear();
  pax_.reset();
  if (pax) pax_.emplace(type == 'x');
  return std::nullopt;
}

Status ExtensionHeaders::feed(std::span<const std::uint8_t>& bytes) {
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
  const std::span<const std::uint8_t> part = bytes.first(n);
  bytes = bytes.subspan(n);
  remaining_ -= n;
  if (pax_) return pax_->feed(part);
  longName_.append(reinterpret_cast<const char*>(part.data()), n);
  return std::nullopt;
}

Result<std::optional<TarEntry>> ExtensionHeaders::end() {
  if (type_ == 'L' || type_ == 'K') {
    // The content is the name, NUL-terminated.
    std::string value(untilNul(longName_.data(), longName_.size()));
    (type_ == 'L' ? overrides_.longName : overrides_.longLink) = std::move(value);
    longName_.clear();
    overrides_.pending = true;
    return std::optional<TarEntry>();
  }
  Result<PaxRecords> records = pax_->finish();
  pax_.reset();
  if (!records) return records.error();
  if (type_ == 'g') {
    overrides_ = Overrides();
    TarEntry entry;
    entry.name = name_;
    entry.typeflag = 'g';
    return std::optional<TarEntry>(std::move(entry));
  }
  // A later per-entry header replaces an earlier one as a whole.
  overrides_.paxPath = std::move(records->path);
  overrides_.paxLinkpath = std::move(records->linkpath);
  overrides_.paxSize = records->size;
  overrides_.paxSparse = std::move(records->sparse);
  overrides_.pending = true;
  return std::optional<TarEntry>();
}

// Folding order: pax records first, GNU long names over them, a sparse file's real name over
// both; the last header of a kind wins.
ExtensionHeaders::Folded ExtensionHeaders::fold(TarEntry entry) {
  Overrides o = std::exchange(overrides_, Overrides());
  if (o.paxPath) entry.name = std::move(*o.paxPath);
  if (o.paxLinkpath) entry.linkname = std::move(*o.paxLinkpath);
  if (o.paxSize) entry.size = *o.paxSize;
  if (o.longName) entry.name = std::move(*o.longName);
  if (o.longLink) entry.linkname = std::move(*o.longLink);
  if (o.paxSparse.name()) entry.name = *o.paxSparse.name();
  return {std::move(entry), std::move(o.paxSparse)};
}

}  // namespace kitbag::tar
