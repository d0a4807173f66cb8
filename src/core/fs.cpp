// Directory creation with parents, walking up only as far as a directory already exists, so a
// ready bundle directory costs one stat. Iterative, so the depth of a path costs no stack.
#include "core/fs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kitbag {

Error osError(const std::string& operation, const std::string& path, int err) {
  return Error(operation + " " + path + ": " + std::strerror(err));
}

namespace {

// The length of the parent of path[0, len): everything before its last element, without the
// separators in between; 0 when there is no parent to make.
size_t parentLength(const std::string& path, size_t len) {
  while (len > 0 && path[len - 1] == '/') --len;
  while (len > 0 && path[len - 1] != '/') --len;
  while (len > 0 && path[len - 1] == '/') --len;
  return len;
}

Status makeDir(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) return std::nullopt;
  int err = errno;
  // Someone else may have created it meanwhile, or the name ended in "." or "..".
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
  } else if (err == EEXIST && errno != ENOENT) {
    // Something is there that cannot be followed, such as a symbolic-link loop: say why.
    err = errno;
  }
  return osError("mkdir", path, err);
}

}  // namespace

Status makeDirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return osError("mkdir", path, ENOTDIR);
  }
  // Too long as a whole or in an element that was reached: no parent made now would help, so
  // nothing is created. Every path below is therefore shorter than the system's limit.
  if (errno == ENAMETOOLONG) return osError("mkdir", path, ENAMETOOLONG);

  const size_t parent = parentLength(path, path.size());
  size_t existing = parent;
  while (existing > 0) {
    const std::string ancestor = path.substr(0, existing);
    if (stat(ancestor.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return osError("mkdir", ancestor, ENOTDIR);
      break;
    }
    existing = parentLength(path, existing);
  }
  // The missing ancestors, outermost first: each ends where an element is followed by a
  // separator.
  for (size_t end = existing + 1; end <= parent; ++end) {
    if (end == parent || (path[end] == '/' && path[end - 1] != '/')) {
      if (Status failed = makeDir(path.substr(0, end), mode)) return failed;
    }
  }
  return makeDir(path, mode);
}

}  // namespace kitbag
