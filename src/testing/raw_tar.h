// Hand-made tar headers, for the hostile and malformed archives that no real archiver writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kitbag::testing {

// Hand-made tar headers, for the archives no real archiver writes.
struct RawEntry {
  std::string name{};
  char type = '0';
  std::string content{};
  std::string linkname{};
  unsigned mode = 0644;
  std::int64_t sizeField = -1;  // the size written in the header; -1 for the content's size
  bool badChecksum = false;
  bool base256Size = false;
  std::string sizeRaw{};        // the size field's bytes exactly, when not empty
  std::string modeRaw{};        // the mode field's bytes exactly, when not empty
  std::string prefix{};         // ustar prefix field
  std::string magic = "ustar";  // "ustar" (ustar/pax) or "gnu" or "v7"
};

// size - 1 zero-padded octal digits and a NUL, as tar writers fill numeric fields.
void putOctal(char* field, std::size_t size, std::uint64_t value);

// One header block plus content padded to the block size.
std::string rawTar(const RawEntry& e);

// A pax record "LENGTH key=value\n" with the length counting itself.
std::string paxRecord(const std::string& key, const std::string& value);

// The two zero blocks that end an archive.
std::string endMarker();

}  // namespace kitbag::testing
