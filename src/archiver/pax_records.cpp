/*
 * Parses pax records, "LENGTH KEY=VALUE\n", from input that may be cut at any byte. feed() walks
 * each record through length, key, value and newline, while left_ counts the bytes of the record
 * still to come. endKey() decides whether the value is kept or only skipped, and endRecord() files
 * a kept one in records_. finish() hands the result over after the last feed(). Nothing resets the
 * state after a failure, so a failed reader cannot go on.
 */
#include "archiver/pax_records.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "archiver/tar_numbers.h"
#include "core/format.h"

namespace kitbag::archiver {

namespace {

Error malformedRecord() { return Error("tar: malformed pax record"); }

// No length of a record that fits in 63 bits has more digits than this, leading zeros aside.
constexpr std::size_t kMaxLengthDigits = 32;

}  // namespace

Status PaxRecordReader::feed(std::span<const std::uint8_t> bytes) {
  const char* p = reinterpret_cast<const char*>(bytes.data());
  std::size_t n = bytes.size();
  while (n > 0) {
    switch (state_) {
      case State::kLength: {
        const char c = *p++;
        --n;
        if (c != ' ') {
          if (digits_.size() >= kMaxLengthDigits) return malformedRecord();
          digits_.push_back(c);
          break;
        }
        const std::optional<std::int64_t> length = parseDecimal(digits_);
        // The shortest record after its length and space: "k=\n".
        const std::uint64_t head = digits_.size() + 1;
        // A negative length would turn huge in the unsigned comparison, so the signed one rejects
        // it. The digits count towards the length: "5 k=\n" passes, but "05 k=\n" is six bytes
        // long and fails.
        if (!length || static_cast<std::uint64_t>(*length) < head + 3 || *length < 5) {
          return malformedRecord();
        }
        // For "12 path=a/b\n" head is 3 and left_ starts at 9; "path=" brings it to 4, "a/b" to 1
        // and the newline to 0.
        left_ = static_cast<std::uint64_t>(*length) - head;
        digits_.clear();
        key_.clear();
        state_ = State::kKey;
        break;
      }
      case State::kKey: {
        // Up to the '=', within the record and short of its newline.
        const std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_ - 1));
        const void* eq = std::memchr(p, '=', span);
        const std::size_t take =
            eq ? static_cast<std::size_t>(static_cast<const char*>(eq) - p) : span;
        // Checked before the append, so a key without '=' cannot grow past the limit however long
        // its record claims to be.
        if (key_.size() + take > static_cast<std::size_t>(kMaxKept)) return malformedRecord();
        key_.append(p, take);
        p += take;
        n -= take;
        left_ -= take;
        if (eq == nullptr) {
          if (left_ == 1) return malformedRecord();  // no '=' in the record
          break;
        }
        ++p;
        --n;
        --left_;
        if (Status st = endKey()) return st;
        break;
      }
      case State::kValue: {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_ - 1));
        // Skipped values are checked too: uname and gname are not kept, yet a NUL in them fails
        // the record.
        if (checkNul_ && std::memchr(p, 0, take) != nullptr) return malformedRecord();
        if (keep_) {
          // Counted before the append and summed over all kept records, so many small records or
          // repeats of one key meet the same limit as one long value.
          kept_ += static_cast<std::int64_t>(take);
          if (kept_ > kMaxKept) {
            return Error(
                format("tar: pax record %q exceeds the limit of %d bytes", key_, kMaxKept));
          }
          value_.append(p, take);
        }
        p += take;
        n -= take;
        left_ -= take;
        if (left_ == 1) state_ = State::kNewline;
        break;
      }
      case State::kNewline:
        if (*p != '\n') return malformedRecord();
        ++p;
        --n;
        left_ = 0;
        if (Status st = endRecord()) return st;
        state_ = State::kLength;
        break;
    }
  }
  return std::nullopt;
}

Status PaxRecordReader::endKey() {
  if (key_.empty() || key_.find('\0') != std::string::npos) return malformedRecord();
  // Sparse keys count only in a per-entry header; elsewhere their values are skipped like those of
  // an unknown key.
  keep_ = key_ == "path" || key_ == "linkpath" || key_ == "size" ||
          (perEntry_ && key_.starts_with("GNU.sparse."));
  checkNul_ = key_ == "path" || key_ == "linkpath" || key_ == "uname" || key_ == "gname";
  if (keep_) {
    kept_ += static_cast<std::int64_t>(key_.size());
    if (kept_ > kMaxKept) {
      return Error(format("tar: pax records exceed the limit of %d bytes", kMaxKept));
    }
  }
  value_.clear();
  // With an empty value only the newline is left, so the value state is passed over.
  state_ = left_ == 1 ? State::kNewline : State::kValue;
  return std::nullopt;
}

Status PaxRecordReader::endRecord() {
  if (!keep_) return std::nullopt;
  keep_ = false;
  if (key_ == "path") {
    // A repeated key replaces the earlier value. The moved-from value_ is cleared by endKey()
    // before its next use.
    records_.path = std::move(value_);
  } else if (key_ == "linkpath") {
    records_.linkpath = std::move(value_);
  } else if (key_ == "size") {
    records_.size = parseDecimal(value_);
    if (!records_.size) return Error("tar: malformed pax size record");
  } else {
    return records_.sparse.take(key_, value_);
  }
  return std::nullopt;
}

Result<PaxRecords> PaxRecordReader::finish() {
  // The input must end exactly between two records; digits already read belong to a record that
  // was cut short. Empty input gives empty records.
  if (state_ != State::kLength || !digits_.empty()) return malformedRecord();
  return std::move(records_);
}

}  // namespace kitbag::archiver
