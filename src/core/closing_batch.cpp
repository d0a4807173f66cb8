#include "core/closing_batch.h"

#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>

namespace kitbag {

ClosingBatch::ClosingBatch(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
  held_.reserve(capacity_);
}

void ClosingBatch::add(UniqueFd fd) {
  if (!fd.valid()) return;
  held_.push_back(fd.release());
  if (held_.size() >= capacity_) closeAll();
}

bool ClosingBatch::closeAll() {
  if (held_.empty()) return false;
  std::sort(held_.begin(), held_.end());
  std::size_t i = 0;
  while (i < held_.size()) {
    // Only numbers this batch holds are in a run, so nothing else can be closed by it.
    std::size_t j = i;
    while (j + 1 < held_.size() && held_[j + 1] == held_[j] + 1) ++j;
    const auto first = static_cast<unsigned>(held_[i]);
    const auto last = static_cast<unsigned>(held_[j]);
    if (first == last || ::close_range(first, last, 0) != 0) {
      for (std::size_t k = i; k <= j; ++k) ::close(held_[k]);
    }
    i = j + 1;
  }
  held_.clear();
  return true;
}

std::size_t closingCapacity(std::size_t most) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 4, 1, most);
}

bool closeMayFail(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return true;
  // Block and memory file systems without a flush operation of their own: a written file's
  // space and quota are taken at write. Overlayfs is left out: it flushes through its upper
  // layer, which may be a FUSE file system (virtiofs).
  switch (fs.f_type) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return false;
    default:
      return true;
  }
}

}  // namespace kitbag
