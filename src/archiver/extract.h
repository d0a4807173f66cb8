// The tar walker: creates the directories, regular files and symbolic links of a tar stream
// beneath a destination directory and skips every other kind of entry. Every entry is resolved
// beneath a held handle of the destination without following symbolic links, so nothing outside
// it is created or written, even when the tree changes during extraction.
#pragma once

#include <string>

#include "archiver/archiver.h"
#include "archiver/stream.h"
#include "core/error.h"

namespace kitbag::archiver {

// Unpacks the tar stream pushed by `source` into `destDir`, calling `options.OnProgress` per
// entry; returns the first failure (reading, containment, creating or writing). With `into`, a
// directory held open (a staging directory), the entries are created beneath it instead, while
// messages still name them beneath `destDir`.
Status extractTar(ByteSource& source, const std::string& destDir, const Options& options,
                  int into = -1);

}  // namespace kitbag::archiver
