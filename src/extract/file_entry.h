// Opening a regular file entry for its content. The file is created with O_CREAT|O_EXCL first:
// a file made that way is new and regular, so the regular-file check and the truncating open are
// needed only when something was already there. That check never opens what it judges: the name
// is pinned with O_PATH|O_NOFOLLOW, fstat tells its type, and only a regular file is opened for
// writing, through /proc/self/fd of the pin, so a FIFO or a device at the target is refused
// unopened and a name swapped meanwhile cannot redirect the write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"
#include "extract/destination_walker.h"
#include "extract/file_closer.h"
#include "tar/tar_reader.h"

namespace kitbag::extract {

// A file opened for its entry's content, and whether its close must be checked.
struct OpenedFile {
  UniqueFd fd;
  bool closeChecked;
};

// Opens the file of `entry` at `target`, whose path beneath the destination is `elems`, making
// its parent directories; an existing regular file there is truncated, anything else refused.
Result<OpenedFile> openFileEntry(DestinationWalker& walker, FileCloser& closer,
                                 const tar::TarEntry& entry, const std::string& target,
                                 const std::vector<std::string_view>& elems);

}  // namespace kitbag::extract
