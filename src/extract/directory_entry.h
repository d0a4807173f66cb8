// Making a directory entry: the walk beneath the destination creates each missing element with
// the entry's mode, and an existing directory, or a link to one, is left as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "extract/destination_walker.h"
#include "tar/tar_reader.h"

namespace kitbag::extract {

// Makes the directory of `entry` at `target`, whose path beneath the destination is `elems`.
Status makeDirectoryEntry(DestinationWalker& walker, const tar::TarEntry& entry,
                          const std::string& target, const std::vector<std::string_view>& elems);

}  // namespace kitbag::extract
