// Each element is opened with O_PATH|O_DIRECTORY|O_NOFOLLOW beneath the one before it, starting
// at the held destination: a link in the way fails the open (ELOOP, ENOTDIR) instead of being
// followed, and only then is it looked at, to tell a refusal from a failure. The destination
// itself is the operator's path and is followed.
#include "extract/destination_walker.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/format.h"
#include "core/fs.h"
#include "core/path.h"

namespace kitbag::extract {

namespace {

std::string joinElements(std::span<const std::string_view> elems) {
  std::string out;
  for (std::string_view e : elems) {
    if (!out.empty()) out += '/';
    out += e;
  }
  return out;
}

}  // namespace

Error refusal(const tar::TarEntry& entry, std::string_view why) {
  return Error(format("refusing entry %q: %s", entry.name, why));
}

bool DestinationWalker::closeChecked(int dir) {
  std::optional<bool>& known = dir == root_.get() ? rootCloseChecked_ : lastCloseChecked_;
  if (!known) known = closeMayFail(dir);
  return *known;
}

Result<int> DestinationWalker::root(mode_t mode) {
  if (root_.valid()) return root_.get();
  if (into_ >= 0) {
    const int fd = closer_.openWithRoom([&] { return ::fcntl(into_, F_DUPFD_CLOEXEC, 0); });
    if (fd < 0) return osError("open", dest_, errno);
    root_.reset(fd);
    return fd;
  }
  // The destination is the operator's path: it may be a symbolic link and is followed.
  auto openDest = [&] { return ::open(dest_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); };
  int fd = closer_.openWithRoom(openDest);
  if (fd < 0 && errno == ENOENT) {
    if (Status st = makeDirAll(dest_, mode)) return *st;
    fd = closer_.openWithRoom(openDest);
  }
  if (fd < 0) return osError("mkdir", dest_, errno);
  root_.reset(fd);
  return fd;
}

std::string DestinationWalker::displayPath(std::span<const std::string_view> elems) const {
  return joinPath({dest_, joinElements(elems)});
}

std::variant<UniqueFd, DirWalk> DestinationWalker::openStep(const tar::TarEntry& entry, int dir,
                                                            std::span<const std::string_view> elems,
                                                            std::size_t i, mode_t mode,
                                                            LastElement last) {
  const std::string name(elems[i]);
  auto openDir = [&] {
    return ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  };
  int fd = closer_.openWithRoom(openDir);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(dir, name.c_str(), mode) != 0 && errno != EEXIST) {
      return DirWalk::failed(osError("mkdir", displayPath(elems.first(i + 1)), errno));
    }
    fd = closer_.openWithRoom(openDir);
  }
  if (fd >= 0) return UniqueFd(fd);
  const int err = errno;
  struct stat st {};
  const bool isLink =
      ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  const std::string path = displayPath(elems.first(i + 1));
  if (isLink && last == LastElement::kMayLinkToDirectory && i + 1 == elems.size()) {
    // A directory entry onto a link: an existing directory when it points at one, never
    // followed for writing.
    struct stat to {};
    const bool resolves = ::fstatat(dir, name.c_str(), &to, 0) == 0;
    if (resolves && S_ISDIR(to.st_mode)) return DirWalk::linkToDirectory();
    return DirWalk::failed(osError("mkdir", path, resolves ? ENOTDIR : EEXIST));
  }
  if (isLink) return DirWalk::refused(refusal(entry, format("%s is a symbolic link", path)));
  return DirWalk::failed(osError("mkdir", path, err == ELOOP ? ENOTDIR : err));
}

DirWalk DestinationWalker::openDirs(const tar::TarEntry& entry,
                                    std::span<const std::string_view> elems, mode_t mode,
                                    LastElement last) {
  Result<int> base = root(mode);
  if (!base) return DirWalk::failed(base.error());
  int dir = *base;
  UniqueFd held;
  for (std::size_t i = 0; i < elems.size(); ++i) {
    std::variant<UniqueFd, DirWalk> step = openStep(entry, dir, elems, i, mode, last);
    if (DirWalk* ended = std::get_if<DirWalk>(&step)) return std::move(*ended);
    held = std::get<UniqueFd>(std::move(step));
    dir = held.get();
  }
  if (!held.valid()) return DirWalk::directory(dir);
  // The directory just walked is the likeliest parent of the next entries, a directory entry's
  // own files above all.
  lastKey_ = joinElements(elems);
  lastDir_ = std::move(held);
  lastCloseChecked_.reset();
  return DirWalk::directory(lastDir_.get());
}

DirWalk DestinationWalker::openParent(const tar::TarEntry& entry,
                                      std::span<const std::string_view> parentElems) {
  const std::string key = joinElements(parentElems);
  if (lastDir_.valid() && lastKey_ && *lastKey_ == key) return DirWalk::directory(lastDir_.get());
  return openDirs(entry, parentElems, 0755, LastElement::kDirectory);
}

void DestinationWalker::forgetLast() {
  lastDir_.reset();
  lastKey_.reset();
}

}  // namespace kitbag::extract
