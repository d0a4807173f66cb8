// One header block, read and checked. Every header's checksum is verified, the unsigned and the
// signed sum both accepted as old writers used either; its numbers are octal or base-256
// (tar_numbers), and a malformed one or a negative size makes the header invalid. The name is
// the name field, under ustar's prefix where the magic says ustar: in GNU's own format those
// bytes hold other fields, among them the flag saying that an old GNU sparse header ('S') is
// followed by extension blocks of its map. That map is never applied: such an entry is reported
// as stored, its data its content, and its extension blocks are passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "tar/tar_entry.h"

namespace kitbag::tar {

// What a header block says. The names are views into the block.
struct HeaderBlock {
  char typeflag = 0;
  std::int64_t mode = 0;
  std::int64_t size = 0;
  std::string_view name;    // the name field alone, all of a special header's name
  std::string_view prefix;  // ustar's name prefix, empty in other formats
  std::string_view linkname;
  bool sparseExtended = false;  // an old GNU sparse header followed by extension blocks

  // The entry as the block alone describes it: its name under the prefix.
  TarEntry entry() const;
};

// Reads a header block, or says why it is none.
Result<HeaderBlock> readHeaderBlock(const std::uint8_t* block);

// A block of zeros: the end marker.
bool isZeroBlock(const std::uint8_t* block);

// Whether another extension block follows this old GNU sparse extension block.
bool sparseExtensionContinues(const std::uint8_t* block);

// A field that ends at its first NUL or at its end.
std::string_view untilNul(const char* field, std::size_t size);

}  // namespace kitbag::tar
