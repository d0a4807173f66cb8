/*
 * Lists a directory given by descriptor, returning either the complete listing or an error, never
 * a partial one.
 */
#include "core/dir_entries.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs.h"

namespace kitbag {

Result<std::vector<DirEntry>> readDirectory(int dir, const std::string& path) {
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return osError("open", path, errno);
  DIR* stream = ::fdopendir(listed);
  // Once this succeeds the stream owns the descriptor, and closedir closes it.
  if (stream == nullptr) {
    const int err = errno;
    ::close(listed);
    return osError("open", path, err);
  }
  std::vector<DirEntry> out;
  // readdir returns null both at the end and on failure; only errno tells them apart.
  errno = 0;
  while (const dirent* e = ::readdir(stream)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back({name, e->d_type});
  }
  // Saved before closedir can change it.
  const int err = errno;
  ::closedir(stream);
  if (err != 0) return osError("readdir", path, err);
  return out;
}

}  // namespace kitbag
