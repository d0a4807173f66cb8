// The records of a pax extended header, read as a stream: "LENGTH KEY=VALUE\n", LENGTH
// counting the whole record. Only the values of the keys kitbag applies are kept, all of them
// together bounded; every other value is passed over as it arrives, so a header of any size
// (a large xattr or ACL) is read in constant memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "tar/sparse_map.h"

namespace kitbag::tar {

// The records of one extended header that kitbag applies.
struct PaxRecords {
  std::optional<std::string> path, linkpath;
  std::optional<std::int64_t> size;
  SparseRecords sparse;
};

class PaxRecordReader {
 public:
  // The kept values (keys included) of one header are at most this many bytes together.
  static constexpr std::int64_t kMaxKept = 1 << 20;

  // `perEntry`: the header describes the next entry (GNU sparse records count only there).
  explicit PaxRecordReader(bool perEntry) : perEntry_(perEntry) {}

  // Reads the next bytes of the header's content.
  Status feed(std::span<const std::uint8_t> bytes);
  // The content has ended: the records, or the failure when it ended inside one.
  Result<PaxRecords> finish();

 private:
  enum class State { kLength, kKey, kValue, kNewline };

  // Each reads what its state takes from the front of `in`, at least one byte.
  Status step(std::string_view& in);
  Status readLength(std::string_view& in);
  Status readKey(std::string_view& in);
  Status readValue(std::string_view& in);
  Status readNewline(std::string_view& in);
  Status endKey();
  Status endRecord();

  bool perEntry_;
  State state_ = State::kLength;
  std::string digits_;
  std::uint64_t left_ = 0;  // bytes of the current record still to come, its newline included
  std::string key_;
  bool keep_ = false;
  bool checkNul_ = false;  // the value must hold no NUL
  std::string value_;
  std::int64_t kept_ = 0;
  PaxRecords records_;
};

}  // namespace kitbag::tar
