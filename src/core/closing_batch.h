// Descriptors that are done with, closed together: a run of consecutive numbers takes one
// close_range call instead of a close each. Closing is deferred by at most `capacity`
// descriptors, and a failure to close is ignored, as it is for UniqueFd: only descriptors whose
// close cannot fail belong here (closeMayFail says which files those are).
#pragma once

#include <cstddef>
#include <vector>

#include "core/unique_fd.h"

namespace kitbag {

class ClosingBatch {
 public:
  // Holds at most `capacity` descriptors (at least one) before closing them.
  explicit ClosingBatch(std::size_t capacity);
  ClosingBatch(const ClosingBatch&) = delete;
  ClosingBatch& operator=(const ClosingBatch&) = delete;
  ~ClosingBatch() { closeAll(); }

  void add(UniqueFd fd);
  // Closes what is held; false when nothing was.
  bool closeAll();

 private:
  std::size_t capacity_;
  std::vector<int> held_;
};

// A capacity that leaves most of the descriptor limit to everything else: a quarter of the
// soft limit, at most `most`.
std::size_t closingCapacity(std::size_t most);

// Whether closing a file written on the file system of `fd` (any descriptor, O_PATH too) may
// report an error: network and FUSE file systems report a refused write (quota, a full server,
// EIO) only at close. False only for local file systems known to report everything at write.
bool closeMayFail(int fd);

}  // namespace kitbag
