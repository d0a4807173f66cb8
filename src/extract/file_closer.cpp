// The close of a written file whose file system may report a failure only at close is made at
// once and checked; every other file waits in the batch (see file_closer.h).
#include "extract/file_closer.h"

#include <unistd.h>

#include "core/fs.h"

namespace kitbag::extract {

Status FileCloser::close(UniqueFd fd, bool checked, const std::string& path) {
  if (!checked) {
    batch_.add(std::move(fd));
    return std::nullopt;
  }
  if (::close(fd.release()) != 0) return osError("close", path, errno);
  return std::nullopt;
}

}  // namespace kitbag::extract
