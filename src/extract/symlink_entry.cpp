// The link is written beneath its parent's descriptor by its last name, and the directory the
// walk holds open is let go before and after: the link may replace it, and the walk resolves
// afresh from the destination.
#include "extract/symlink_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "core/format.h"
#include "core/path.h"
#include "logger/default.h"

namespace kitbag::extract {

namespace {

using logger::Debug;

}  // namespace

Status makeSymlinkEntry(DestinationWalker& walker, const tar::TarEntry& entry,
                        const std::string& target, const std::vector<std::string_view>& elems) {
  if (elems.empty()) {
    // Replacing the destination by a link would redirect every later entry.
    return refusal(entry, "a symbolic link cannot replace the destination directory");
  }
  // The link may replace a directory that is held or cached; resolve afresh from here on.
  walker.forgetLast();
  const std::span<const std::string_view> parentElems(elems.data(), elems.size() - 1);
  DirWalk walk = walker.openDirs(entry, parentElems, 0755, LastElement::kDirectory);
  if (walk.end == DirWalk::End::kRefused) return *walk.error;
  if (walk.end == DirWalk::End::kFailed) {
    const std::string parent = parentPath(target);
    Debug("创建符号链接父目录失败 %s: %v", parent, *walk.error);
    return wrap("failed to create parent directory for symlink", *walk.error);
  }
  const int dir = walk.fd;
  const std::string leaf(elems.back());
  // What is there goes: a file, a link or an empty directory; a failure shows in symlinkat.
  if (::unlinkat(dir, leaf.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM)) {
    ::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR);
  }
  if (::symlinkat(entry.linkname.c_str(), dir, leaf.c_str()) != 0) {
    Error e(format("symlink %s %s: %s", entry.linkname, target, std::strerror(errno)));
    Debug("创建符号链接失败 %s -> %s: %v", target, entry.linkname, e);
    return Error(format("failed to create symlink %s -> %s: ", target, entry.linkname), e);
  }
  walker.forgetLast();
  return std::nullopt;
}

}  // namespace kitbag::extract
