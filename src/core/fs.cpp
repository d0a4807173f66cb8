// Directory creation with parents, walking up only as far as a directory already exists, so a
// ready bundle directory costs one stat.
#include "core/fs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kitbag {

Error osError(const std::string& operation, const std::string& path, int err) {
  return Error(operation + " " + path + ": " + std::strerror(err));
}

namespace {

bool isDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Status makeDirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return osError("mkdir", path, ENOTDIR);
  }

  // The parent is everything before the last separator, trailing separators ignored.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  size_t cut = end;
  while (cut > 0 && path[cut - 1] != '/') --cut;
  while (cut > 0 && path[cut - 1] == '/') --cut;
  if (cut > 0) {
    if (Status parent = makeDirAll(path.substr(0, cut), mode)) return parent;
  }

  if (mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // Someone else may have created it meanwhile, or the name ended in "." or "..".
    if (isDirectory(path)) return std::nullopt;
    return osError("mkdir", path, err);
  }
  return std::nullopt;
}

}  // namespace kitbag
