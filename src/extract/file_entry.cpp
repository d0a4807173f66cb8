// The file is opened beneath the parent the walk gave, by its last name, so no link on the way
// is followed; O_NOFOLLOW on the exclusive open refuses a link at the name itself (ELOOP). A
// file's close is checked where its file system may report a refused write only then.
#include "extract/file_entry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <span>

#include "core/closing_batch.h"
#include "core/format.h"
#include "core/fs.h"
#include "core/path.h"
#include "logger/default.h"

namespace kitbag::extract {

namespace {

using logger::Debug;

// Where a file entry is opened: beneath `dir` (AT_FDCWD when the entry names the destination
// itself, `name` then being its whole path), borrowed like a walk's directory.
struct FileSlot {
  int dir;
  std::string name;
};

Error createFailure(const std::string& target, const Error& reason) {
  Debug("创建文件失败 %s: %v", target, reason);
  return Error(format("failed to create file %s: ", target), reason);
}

// Where the file entry is opened, its parent directories made; the entry naming the destination
// itself needs only the destination's parent.
Result<FileSlot> fileSlot(DestinationWalker& walker, const tar::TarEntry& entry,
                          const std::string& target, const std::vector<std::string_view>& elems) {
  if (elems.empty()) {
    // The entry names the destination itself, which a directory held open stands in for.
    if (walker.intoHeld()) return createFailure(target, osError("open", target, EISDIR));
    const std::string parent = parentPath(walker.dest());
    if (Status st = makeDirAll(parent, 0755)) {
      Debug("创建父目录失败 %s: %v", parent, *st);
      return wrap("failed to create parent directory", *st);
    }
    return FileSlot{AT_FDCWD, walker.dest()};
  }
  const std::span<const std::string_view> parentElems(elems.data(), elems.size() - 1);
  DirWalk walk = walker.openParent(entry, parentElems);
  if (walk.end == DirWalk::End::kRefused) return *walk.error;
  if (walk.end == DirWalk::End::kFailed) {
    const std::string parent = parentPath(target);
    Debug("创建父目录失败 %s: %v", parent, *walk.error);
    return wrap("failed to create parent directory", *walk.error);
  }
  return FileSlot{walk.fd, std::string(elems.back())};
}

// Opens the regular file already at `name` beneath `dir`, truncated; anything else there is
// refused without being opened.
Result<OpenedFile> openExisting(FileCloser& closer, const tar::TarEntry& entry, int dir,
                                const char* name, const std::string& target) {
  // The name is pinned to its inode without opening what it is, and only a regular file is
  // then opened, through that same pin: a name swapped in between cannot redirect the write.
  const int pinned =
      closer.openWithRoom([&] { return ::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
  if (pinned < 0) return createFailure(target, osError("open", target, errno));
  UniqueFd pin(pinned);
  struct stat st {};
  if (::fstat(pin.get(), &st) != 0) return createFailure(target, osError("fstat", target, errno));
  if (S_ISLNK(st.st_mode)) return refusal(entry, format("%s is a symbolic link", target));
  if (S_ISDIR(st.st_mode)) return createFailure(target, osError("open", target, EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return createFailure(target, Error(format("open %s: not a regular file", target)));
  }
  const std::string pinPath = format("/proc/self/fd/%d", pin.get());
  const int fd = closer.openWithRoom(
      [&] { return ::open(pinPath.c_str(), O_RDWR | O_TRUNC | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return createFailure(target, osError("open", target, errno));
  UniqueFd file(fd);
  // The file may be a mount point of its own: its file system is asked, not its parent's.
  const bool checked = closeMayFail(pin.get());
  return OpenedFile{std::move(file), checked};
}

}  // namespace

Result<OpenedFile> openFileEntry(DestinationWalker& walker, FileCloser& closer,
                                 const tar::TarEntry& entry, const std::string& target,
                                 const std::vector<std::string_view>& elems) {
  const mode_t mode = static_cast<mode_t>(entry.mode) & 0777;
  // A file made by the exclusive open is new and regular: only one that was there already needs
  // the type check and truncating.
  constexpr int kNew = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  Result<FileSlot> slot = fileSlot(walker, entry, target, elems);
  if (!slot) return slot.error();
  const int dir = slot->dir;
  const char* name = slot->name.c_str();
  const int fd = closer.openWithRoom([&] { return ::openat(dir, name, kNew, mode); });
  if (fd >= 0) {
    UniqueFd file(fd);
    // Beside the destination (the entry names it) the parent's file system is not known.
    const bool checked = dir == AT_FDCWD || walker.closeChecked(dir);
    return OpenedFile{std::move(file), checked};
  }
  if (errno == EEXIST) return openExisting(closer, entry, dir, name, target);
  const int err = errno;
  if (err == ELOOP) return refusal(entry, format("%s is a symbolic link", target));
  return createFailure(target, osError("open", target, err));
}

}  // namespace kitbag::extract
