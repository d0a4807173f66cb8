// Making a symbolic link entry: the link replaces what is at its name (a file, a link or an empty
// directory) beneath its parent as the walk opened it; it never replaces the destination, which
// would redirect every later entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "extract/destination_walker.h"
#include "tar/tar_reader.h"

namespace kitbag::extract {

// Makes the link of `entry` at `target`, whose path beneath the destination is `elems`.
Status makeSymlinkEntry(DestinationWalker& walker, const tar::TarEntry& entry,
                        const std::string& target, const std::vector<std::string_view>& elems);

}  // namespace kitbag::extract
