/*
 * Parses pax records with a state machine that can stop at any byte and go on with the next feed.
 * Each record passes through length, key, value and newline, and left_ counts down what remains of
 * it, so a value may itself contain '=' or newlines. endKey decides whether the value is stored or
 * only skipped, and endRecord files a stored one in records_. finish hands the records over and is
 * meant to be called once, after the last feed.
 */
#include "tar/pax_records.h"

#include <algorithm>
#include <string_view>

#include "core/format.h"
#include "tar/tar_numbers.h"

namespace kitbag::tar {

namespace {

Error malformedRecord() { return Error("tar: malformed pax record"); }

// No length of a record that fits in 63 bits has more digits than this, leading zeros aside.
constexpr std::size_t kMaxLengthDigits = 32;

}  // namespace

Status PaxRecordReader::feed(std::span<const std::uint8_t> bytes) {
  std::string_view in(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Each step either takes at least one byte or fails, which is what ends this loop.
  while (!in.empty()) {
    if (Status st = step(in)) return st;
  }
  return std::nullopt;
}

Status PaxRecordReader::step(std::string_view& in) {
  switch (state_) {
    case State::kLength:
      return readLength(in);
    case State::kKey:
      return readKey(in);
    case State::kValue:
      return readValue(in);
    case State::kNewline:
      return readNewline(in);
  }
  return std::nullopt;
}

Status PaxRecordReader::readLength(std::string_view& in) {
  const char c = in.front();
  in.remove_prefix(1);
  if (c != ' ') {
    // The cap keeps digits_ small when the input holds no space; what was gathered is judged only
    // once the space arrives.
    if (digits_.size() >= kMaxLengthDigits) return malformedRecord();
    digits_.push_back(c);
    return std::nullopt;
  }
  const std::optional<std::int64_t> length = parseDecimal(digits_);
  // The shortest record after its length and space: "k=\n".
  const std::uint64_t head = digits_.size() + 1;
  // The second test also stops a negative length, which would pass the first as a huge unsigned
  // number.
  if (!length || static_cast<std::uint64_t>(*length) < head + 3 || *length < 5) {
    return malformedRecord();
  }
  // For "11 path=ab\n" head is 3, so left_ starts at 8: four for the key, one for '=', two for the
  // value and one for the newline.
  left_ = static_cast<std::uint64_t>(*length) - head;
  digits_.clear();
  key_.clear();
  state_ = State::kKey;
  return std::nullopt;
}

Status PaxRecordReader::readKey(std::string_view& in) {
  // Up to the '=', within the record and short of its newline.
  const std::string_view within = in.substr(0, std::min<std::uint64_t>(in.size(), left_ - 1));
  const std::size_t eq = within.find('=');
  const std::string_view part = within.substr(0, eq);
  // This bounds the keys of skipped records too, as a key must be held whole before endKey can
  // judge it.
  if (key_.size() + part.size() > static_cast<std::size_t>(kMaxKept)) return malformedRecord();
  key_.append(part);
  in.remove_prefix(part.size());
  left_ -= part.size();
  if (eq == std::string_view::npos) {
    // Only the byte reserved for the newline is left. Going on would make the next search window
    // empty, and the loop in feed would stop advancing.
    if (left_ == 1) return malformedRecord();  // no '=' in the record
    return std::nullopt;
  }
  in.remove_prefix(1);
  --left_;
  return endKey();
}

Status PaxRecordReader::readValue(std::string_view& in) {
  const std::string_view part = in.substr(0, std::min<std::uint64_t>(in.size(), left_ - 1));
  // The check comes before the test of keep_, so it also covers uname and gname, whose values are
  // not kept.
  if (checkNul_ && part.find('\0') != std::string_view::npos) return malformedRecord();
  if (keep_) {
    // kept_ is not reset between records, so repeated "path" records add up even though each
    // replaces the one before.
    kept_ += static_cast<std::int64_t>(part.size());
    if (kept_ > kMaxKept) {
      return Error(format("tar: pax record %q exceeds the limit of %d bytes", key_, kMaxKept));
    }
    value_.append(part);
  }
  in.remove_prefix(part.size());
  left_ -= part.size();
  if (left_ == 1) state_ = State::kNewline;
  return std::nullopt;
}

Status PaxRecordReader::readNewline(std::string_view& in) {
  if (in.front() != '\n') return malformedRecord();
  in.remove_prefix(1);
  left_ = 0;
  state_ = State::kLength;
  return endRecord();
}

Status PaxRecordReader::endKey() {
  if (key_.empty() || key_.find('\0') != std::string::npos) return malformedRecord();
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
  // An empty value goes straight to the newline, because readValue needs at least one value byte
  // to make progress.
  state_ = left_ == 1 ? State::kNewline : State::kValue;
  return std::nullopt;
}

Status PaxRecordReader::endRecord() {
  if (!keep_) return std::nullopt;
  keep_ = false;
  if (key_ == "path") {
    // Moving out of value_ is fine here: endKey clears it before the next value is gathered.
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
  // The content may end only between records. Digits without their space are a record cut short,
  // though the state is still kLength.
  if (state_ != State::kLength || !digits_.empty()) return malformedRecord();
  return std::move(records_);
}

}  // namespace kitbag::tar
