// The walk descends into one subdirectory at a time and climbs back through "..", so only the
// directory being emptied is held; it rereads a directory after each subdirectory it removed,
// which sees only what is left.
#include "core/remove_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "core/dir_entries.h"
#include "core/format.h"
#include "core/fs.h"
#include "core/path.h"
#include "core/unique_fd.h"

namespace kitbag {

namespace {

// The directory `name` beneath `dir`, readable and writable by its owner; -1 with errno set.
int openForRemoval(int dir, const std::string& name) {
  const UniqueFd pin(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!pin.valid()) return -1;
  const std::string self = format("/proc/self/fd/%d", pin.get());
  // A mode that keeps its owner out is opened up: the tree is ours and goes anyway.
  ::chmod(self.c_str(), 0700);
  return ::open(self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Unlinks every entry of `dir` but the subdirectories that are not empty, and names one of
// those, if any.
Result<std::optional<std::string>> emptyOut(int dir, const std::string& path) {
  Result<std::vector<DirEntry>> listed = readDirectory(dir, path);
  if (!listed) return listed.error();
  for (const DirEntry& e : *listed) {
    const char* name = e.name.c_str();
    if (::unlinkat(dir, name, 0) == 0) continue;
    if ((errno == EISDIR || errno == EPERM) && ::unlinkat(dir, name, AT_REMOVEDIR) == 0) continue;
    if (errno == ENOTEMPTY || errno == EEXIST) return std::optional<std::string>(e.name);
    if (errno != ENOENT) return osError("remove", joinPath({path, e.name}), errno);
  }
  return std::optional<std::string>();
}

}  // namespace

Status removeTree(int parent, const std::string& name, const std::string& path) {
  UniqueFd dir(openForRemoval(parent, name));
  if (!dir.valid()) {
    if (errno == ENOENT) return std::nullopt;
    if (errno != ENOTDIR && errno != ELOOP) return osError("open", path, errno);
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
      return osError("remove", path, errno);
    }
    return std::nullopt;
  }
  // The names from `name` down to the directory being emptied.
  std::vector<std::string> down = {name};
  std::string at = path;
  while (true) {
    Result<std::optional<std::string>> full = emptyOut(dir.get(), at);
    if (!full) return full.error();
    if (*full) {
      UniqueFd sub(openForRemoval(dir.get(), **full));
      if (!sub.valid()) return osError("open", joinPath({at, **full}), errno);
      dir = std::move(sub);
      at = joinPath({at, **full});
      down.push_back(**full);
      continue;
    }
    const std::string leaf = down.back();
    down.pop_back();
    if (down.empty()) break;
    UniqueFd up(::openat(dir.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up.valid()) return osError("open", parentPath(at), errno);
    dir = std::move(up);
    if (::unlinkat(dir.get(), leaf.c_str(), AT_REMOVEDIR) != 0) {
      return osError("remove", at, errno);
    }
    at = parentPath(at);
  }
  dir.reset();
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return osError("remove", path, errno);
  }
  return std::nullopt;
}

}  // namespace kitbag
