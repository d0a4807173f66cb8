// The entry the tar reader reports to its visitor, in a header of its own so that the pieces
// that build it (header_block, extension_headers) need not include the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kitbag::tar {

// One archive entry as the extraction sees it, with extended headers already folded in.
struct TarEntry {
  std::string name;
  std::string linkname;
  char typeflag = '0';  // the raw type flag; an old-style NUL flag is reported as '0' or '5'
  std::int64_t mode = 0;
  std::int64_t size = 0;  // the number of content bytes that follow (0 for header-only types)
  // A sparse file: the size of the expanded file, whose content (size bytes) arrives in chunks
  // at their offsets; what lies between them is a hole.
  std::optional<std::int64_t> sparseSize;
};

}  // namespace kitbag::tar
