/*
 * Turns the two forms of a sparse file's map, pax records and text in the data, into chunk lists
 * held to the same check. Records reach SparseRecords::take one at a time, and plan judges them
 * together: it returns the checked chunks or says that the map is in the data. In that case
 * SparseMapText reads the map block by block, carrying a half-read number and the count of
 * remaining data from call to call. Its caller has to call checkRoom before the first block, and
 * takeChunks only after readBlock has returned true.
 */
#include "tar/sparse_map.h"

#include <limits>

#include "core/format.h"
#include "tar/block_framing.h"
#include "tar/tar_numbers.h"

namespace kitbag::tar {

namespace {

Error malformedMap(const std::string& why) { return Error("tar: malformed sparse map: " + why); }

Error malformedRecord(std::string_view key) {
  return Error(format("tar: malformed %s record", key));
}

// "offset,size,offset,size,..." with an empty list for no chunks.
std::optional<std::vector<SparseChunk>> parseList(std::string_view text) {
  // "0,5,10,3" becomes the chunks {0, 5} and {10, 3}.
  std::vector<std::int64_t> numbers;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const auto n = parseDecimal(text.substr(0, comma));
    if (!n) return std::nullopt;
    numbers.push_back(*n);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    // Without this test the loop would end here and "0,5," would pass as "0,5".
    if (text.empty()) return std::nullopt;  // a trailing comma
  }
  if (numbers.size() % 2 != 0) return std::nullopt;  // an offset without its size
  std::vector<SparseChunk> chunks;
  for (std::size_t i = 0; i < numbers.size(); i += 2)
    chunks.push_back({numbers[i], numbers[i + 1]});
  return chunks;
}

}  // namespace

Status checkSparseMap(std::span<const SparseChunk> chunks, std::int64_t realSize,
                      std::int64_t dataSize) {
  std::int64_t end = 0, total = 0;
  for (const SparseChunk& c : chunks) {
    // An offset equal to end is allowed, so chunks may touch. As end starts at 0, a negative first
    // offset fails here too.
    if (c.offset < end) {
      return malformedMap(format("the chunk at %d overlaps the one before or goes back", c.offset));
    }
    // Subtracting instead of adding offset and length avoids overflow. With a real size of 100,
    // {90, 20} fails since 20 > 10, while an empty chunk {100, 0} passes.
    if (c.offset > realSize || c.length > realSize - c.offset) {
      return malformedMap(
          format("the chunk at %d runs past the real size of %d bytes", c.offset, realSize));
    }
    end = c.offset + c.length;
    total += c.length;  // bounded by realSize: the chunks lie apart inside it
  }
  // Data beyond the last chunk is skipped; chunks beyond the data cannot be filled.
  if (total > dataSize) {
    return malformedMap(
        format("the chunks hold %d bytes but the entry has %d bytes of data", total, dataSize));
  }
  return std::nullopt;
}

Status SparseRecords::take(std::string_view key, std::string_view value) {
  // The key must begin with the prefix, which is cut off by length without being compared; substr
  // would throw on a shorter key.
  const std::string_view field = key.substr(std::string_view("GNU.sparse.").size());
  if (field == "name") {
    // The reader's own NUL check covers only four other keys, so the real name is checked here.
    if (value.find('\0') != std::string_view::npos) return malformedRecord(key);
    name_ = std::string(value);
    return std::nullopt;
  }
  if (field == "map") {
    list_ = parseList(value);
    if (!list_) return malformedRecord(key);
    return std::nullopt;
  }
  std::optional<std::int64_t>* slot = field == "major"       ? &major_
                                      : field == "minor"     ? &minor_
                                      : field == "size"      ? &size_
                                      : field == "realsize"  ? &realSize_
                                      : field == "numblocks" ? &numBlocks_
                                                             : nullptr;
  const bool isOffset = field == "offset", isNumbytes = field == "numbytes";
  // Unknown fields return before their value is parsed, so text that is no number does no harm in
  // them.
  if (slot == nullptr && !isOffset && !isNumbytes) return std::nullopt;
  const auto n = parseDecimal(value);
  if (!n) return malformedRecord(key);
  if (slot != nullptr) {
    *slot = n;
  } else if (isOffset) {
    // The pairs are positional: each offset is followed by the size of its chunk.
    if (pairOpen_) return malformedMap("GNU.sparse.offset without the numbytes of the one before");
    // The length stays 0 until numbytes fills it in; pairOpen_ marks the pair as unfinished, and
    // plan refuses a map that ends so.
    pairs_.push_back({*n, 0});
    pairOpen_ = true;
  } else {
    if (!pairOpen_) return malformedMap("GNU.sparse.numbytes without its offset");
    pairs_.back().length = *n;
    pairOpen_ = false;
  }
  return std::nullopt;
}

bool SparseRecords::sparse() const {
  // An empty GNU.sparse.map still counts: list_ then holds an empty list, which differs from
  // holding none.
  return major_ || minor_ || size_ || realSize_ || numBlocks_ || list_ || !pairs_.empty();
}

Result<SparseRecords::Plan> SparseRecords::plan(std::int64_t dataSize) const {
  Plan plan;
  // realsize wins when both it and size are present.
  if (realSize_) {
    plan.realSize = *realSize_;
  } else if (size_) {
    plan.realSize = *size_;
  } else {
    return malformedMap("no real size");
  }
  if (major_ || minor_) {
    // A version with one half absent gets -1 for it and so ends as unsupported: major 1 alone is
    // neither 1.0 nor 0.x. With both absent, the records are read as 0.x.
    const std::int64_t major = major_.value_or(-1), minor = minor_.value_or(-1);
    if (major == 1 && minor == 0) {
      plan.mapInData = true;
      // For 1.0 the return comes before the list, pairs and numblocks are looked at, and the
      // chunks are left empty for SparseMapText to supply.
      return plan;
    }
    if (major != 0 || minor < 0 || minor > 1) {
      return Error(format("tar: unsupported GNU sparse format %d.%d", major, minor));
    }
  }
  if (list_ && !pairs_.empty()) return malformedMap("both GNU.sparse.map and offset records");
  if (pairOpen_) return malformedMap("GNU.sparse.offset without its numbytes");
  // Versions 0.0 and 0.1 are not told apart by number; whichever kind of record came supplies the
  // map. With neither, the map is empty and numblocks must be 0.
  plan.chunks = list_ ? *list_ : pairs_;
  if (!numBlocks_ || *numBlocks_ != static_cast<std::int64_t>(plan.chunks.size())) {
    return malformedMap(format("GNU.sparse.numblocks does not count its %d chunks",
                               static_cast<std::int64_t>(plan.chunks.size())));
  }
  if (Status st = checkSparseMap(plan.chunks, plan.realSize, dataSize)) return *st;
  return plan;
}

Status SparseMapText::checkRoom() const {
  if (dataLeft_ < static_cast<std::int64_t>(kBlockSize)) {
    return malformedMap("it runs past the entry's data");
  }
  return std::nullopt;
}

Result<bool> SparseMapText::readBlock(std::span<const std::uint8_t> block) {
  // The whole block is deducted, padding included, so that once the map is complete dataLeft_ is
  // exactly the chunks' data. Room for this block must have been checked already, by the caller or
  // by the previous call.
  dataLeft_ -= static_cast<std::int64_t>(block.size());
  Result<bool> complete = parse(block);
  if (!complete) return complete;
  if (*complete) {
    if (Status st = checkSparseMap(chunks_, realSize_, dataLeft_)) return *st;
    return true;
  }
  // Completion is tested first, so a map that ends in the very block that reaches the limit is
  // still accepted.
  if (bytesRead_ >= maxBytes_) {
    return Error(format("tar: sparse map exceeds the limit of %d bytes", maxBytes_));
  }
  if (Status st = checkRoom()) return *st;
  return false;
}

Result<bool> SparseMapText::parse(std::span<const std::uint8_t> block) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  // value_ and inNumber_ outlive the call, because a number may begin in one block and end in the
  // next.
  for (const std::uint8_t c : block) {
    ++bytesRead_;
    if (c == '\n') {
      if (!inNumber_) return malformedMap("an empty line");
      inNumber_ = false;
      number(static_cast<std::int64_t>(value_));
      value_ = 0;
      // Stopping here leaves the padding unread, so its bytes are not taken for malformed digits.
      if (complete_) return true;
    } else if (c >= '0' && c <= '9') {
      const unsigned d = static_cast<unsigned>(c - '0');
      // Testing before multiplying keeps the value within 63 bits: after 922337203685477580 a 7 is
      // accepted and gives the maximum, an 8 is refused.
      if (value_ > (kMax - d) / 10) return malformedMap("a number beyond 63 bits");
      value_ = value_ * 10 + d;
      inNumber_ = true;
    } else {
      return malformedMap("not a decimal number");
    }
  }
  return false;
}

void SparseMapText::number(std::int64_t value) {
  if (!count_) {
    count_ = value;
  } else if (!offset_) {
    offset_ = value;
    return;
  } else {
    chunks_.push_back({*offset_, value});
    offset_.reset();
  }
  // This also runs right after the count, so a count of 0 completes the map at once.
  complete_ = static_cast<std::int64_t>(chunks_.size()) == *count_;
}

}  // namespace kitbag::tar
