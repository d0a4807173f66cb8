// The tar walker: creates the directories, regular files and symbolic links of a tar stream
// beneath a destination directory and skips every other kind of entry. Every entry is resolved
// beneath a held handle of the destination without following symbolic links, so nothing outside
// it is created or written, even when the tree changes during extraction.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"
#include "stream/stream.h"

namespace kitbag::extract {

// Called once per entry before it is acted on: (entry name, files and links created before it,
// total, always 0).
using EntryReport = std::function<void(const std::string&, int, int)>;

// Unpacks the tar stream pushed by `source` into `destDir`, calling `onEntry` (when set) per
// entry; returns the first failure (reading, containment, creating or writing). With `into`, a
// directory held open (a staging directory), the entries are created beneath it instead, while
// messages still name them beneath `destDir`.
Status extractTar(stream::ByteSource& source, const std::string& destDir,
                  const EntryReport& onEntry, int into = -1);

}  // namespace kitbag::extract
