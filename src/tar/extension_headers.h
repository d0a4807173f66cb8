// The extension headers, which describe the entry after them rather than being one: pax
// per-entry headers ('x': path, linkpath, size and the GNU sparse records), pax global headers
// ('g') and GNU long names ('L') and long link names ('K'). Their content is read as it
// arrives: a long name is held whole and refused beyond a limit, pax records are read in
// constant memory but for the values kept, which are bounded too, so no archive can exhaust
// memory. What they set waits for the next entry and is folded into it: pax records first, GNU
// long names over them, a sparse file's real name over both; a later header of a kind replaces
// an earlier one. A global header is never applied: it is reported as an entry of its own, and
// what earlier extension headers set is dropped with it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "tar/pax_records.h"
#include "tar/sparse_map.h"
#include "tar/tar_entry.h"

namespace kitbag::tar {

class ExtensionHeaders {
 public:
  // Every GNU long name held is at most this large, and so are the values kept from a pax
  // header, whatever its size.
  static constexpr std::int64_t kMaxHeld = PaxRecordReader::kMaxKept;

  // The next entry with what the headers before it set, and the sparse records among that.
  struct Folded {
    TarEntry entry;
    SparseRecords sparse;
  };

  static bool isSpecial(char type) {
    return type == 'x' || type == 'g' || type == 'L' || type == 'K';
  }

  // Starts reading the content of the special header `name`, of `type` and `size` bytes.
  Status begin(char type, std::string_view name, std::int64_t size);
  // Reads what belongs to that content from the front of `bytes`.
  Status feed(std::span<const std::uint8_t>& bytes);
  // True once the content is read whole.
  bool complete() const { return remaining_ == 0; }
  // The size of the content.
  std::uint64_t size() const { return size_; }
  // Takes the whole content in. What it sets waits for the next entry; a global header drops
  // whatever earlier headers set, and is returned as the entry that reports it.
  Result<std::optional<TarEntry>> end();

  // True while a header waits for its entry.
  bool pending() const { return overrides_.pending; }
  // Folds what the headers set into `entry` and forgets it.
  Folded fold(TarEntry entry);

 private:
  // What extension headers set for the next entry.
  struct Overrides {
    std::optional<std::string> longName, longLink, paxPath, paxLinkpath;
    std::optional<std::int64_t> paxSize;
    SparseRecords paxSparse;
    bool pending = false;  // a pax or GNU long-name header waits for its entry
  };

  char type_ = 0;
  std::string name_;
  std::uint64_t size_ = 0;
  std::uint64_t remaining_ = 0;         // content bytes still to come
  std::string longName_;                // a GNU long name or link
  std::optional<PaxRecordReader> pax_;  // reading a pax header's records
  Overrides overrides_;
};

}  // namespace kitbag::tar
