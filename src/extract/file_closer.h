// Closing the files the extraction wrote, and room for its opens. A file written to its end goes
// to a core/closing_batch, which closes up to a quarter of the descriptor limit (at most 64) at a
// time, each run of consecutive numbers with one close_range: a close per file was a third of
// the system calls of an archive of small files. close_range reports nothing per descriptor, so
// the batch takes only files on local file systems whose close cannot fail (closeMayFail: ext2/3/4,
// XFS, Btrfs, tmpfs, asked with fstatfs once per directory by the walk); elsewhere (NFS, SMB,
// FUSE, overlayfs, anything unknown) each file is closed at once and a failed close fails the run
// like a failed write. As the batch holds descriptors, an open refused for want of them (EMFILE)
// is tried once more after the batch has closed what it holds.
#pragma once

#include <cerrno>
#include <string>

#include "core/closing_batch.h"
#include "core/error.h"
#include "core/unique_fd.h"

namespace kitbag::extract {

class FileCloser {
 public:
  // Runs `open` (returning a descriptor or -1 with errno set), once more after the batch has let
  // go of its own when it fails with EMFILE.
  template <typename Open>
  int openWithRoom(Open open) {
    const int fd = open();
    if (fd >= 0 || errno != EMFILE || !batch_.closeAll()) return fd;
    return open();
  }

  // Closes `fd`, the file of `path` written to its end: at once when `checked`, as its file
  // system may report a refused write only then, else in the batch.
  Status close(UniqueFd fd, bool checked, const std::string& path);

 private:
  ClosingBatch batch_{closingCapacity(64)};
};

}  // namespace kitbag::extract
