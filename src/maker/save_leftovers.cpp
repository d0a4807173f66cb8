#include "maker/save_leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "core/path.h"
#include "logger/default.h"

namespace kitbag::maker {
namespace {

constexpr std::string_view kOlderTempPrefix = ".docker_temp_";
constexpr std::string_view kTempPrefix = ".tmp-";

struct CloseDir {
  void operator()(DIR* d) const { closedir(d); }
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Reads every queued event: only that something happened matters, not what. An instance that
// cannot be read is given up, since it would wake the wait again and again.
void drain(UniqueFd& notify) {
  alignas(inotify_event) char events[4096];
  while (notify.valid()) {
    const ssize_t n = read(notify.get(), events, sizeof events);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    notify.reset();
  }
}

}  // namespace

SaveLeftovers::SaveLeftovers(const std::string& archive) {
  const std::string path = cleanPath(archive);
  const std::vector<std::string_view> elems = splitPath(path);
  if (elems.empty()) return;  // "/" names no file
  archiveName_ = elems.back();
  dirPath_ = parentPath(path);
  dir_.reset(open(dirPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir_.valid()) return;
  // Watched through the descriptor, so that it is the very directory looked in later.
  notify_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  const std::string self = "/proc/self/fd/" + std::to_string(dir_.get());
  if (notify_.valid() && inotify_add_watch(notify_.get(), self.c_str(), IN_CREATE | IN_MODIFY) < 0)
    notify_.reset();
}

void SaveLeftovers::look(pid_t child) {
  drain(notify_);
  if (held_.valid() || !dir_.valid()) return;
  const std::string fds = "/proc/" + std::to_string(child) + "/fd";
  const std::unique_ptr<DIR, CloseDir> d(opendir(fds.c_str()));
  if (!d) return;
  const std::string ownPrefix = std::string(kTempPrefix) + archiveName_;
  while (const dirent* e = readdir(d.get())) {
    if (e->d_name[0] == '.') continue;
    struct stat held {};
    if (fstatat(dirfd(d.get()), e->d_name, &held, 0) != 0 || !S_ISREG(held.st_mode)) continue;
    char target[PATH_MAX];
    const ssize_t n = readlinkat(dirfd(d.get()), e->d_name, target, sizeof target);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) continue;
    const std::string_view link(target, static_cast<size_t>(n));
    const std::string name(link.substr(link.rfind('/') + 1));
    if (!name.starts_with(kOlderTempPrefix) && !name.starts_with(ownPrefix)) continue;
    // The name in the archive's directory must be this very file, not one like it elsewhere.
    struct stat here {};
    if (fstatat(dir_.get(), name.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(here, held))
      continue;
    // Held from now on, so that no later file can take its inode number.
    UniqueFd pinned(openat(dirfd(d.get()), e->d_name, O_PATH | O_CLOEXEC));
    struct stat pinnedStat {};
    if (!pinned.valid() || fstat(pinned.get(), &pinnedStat) != 0 || !sameFile(pinnedStat, held))
      continue;
    held_ = std::move(pinned);
    heldName_ = name;
    notify_.reset();
    return;
  }
}

std::optional<HeldFileRoom> SaveLeftovers::heldFileRoom() const {
  struct stat file {};
  struct statvfs fs {};
  if (!held_.valid() || fstat(held_.get(), &file) != 0 || fstatvfs(held_.get(), &fs) != 0)
    return std::nullopt;
  HeldFileRoom room;
  room.reached = static_cast<std::uint64_t>(file.st_size);
  room.available = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  // A write that finds no room fails once the file system has no block left to give it: for
  // an unprivileged writer f_bavail is then 0, and it is 0 too when a privileged client has
  // used up the blocks reserved for it as well. Any block left means the save failed for
  // another reason.
  room.full = fs.f_bavail == 0;
  return room;
}

void SaveLeftovers::removeAfterFailure() const {
  struct stat own {};
  if (!held_.valid() || fstat(held_.get(), &own) != 0) return;
  const auto removeIfOwn = [&](const std::string& name, const char* what) {
    struct stat st {};
    if (fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(st, own))
      return;
    const std::string path = joinPath({dirPath_, name});
    if (unlinkat(dir_.get(), name.c_str(), 0) != 0) {
      logger::Debug("删除保存失败留下的%s %s 失败: %v", what, path, osError("unlink", path, errno));
      return;
    }
    logger::Debug("删除保存失败留下的%s %s", what, path);
  };
  removeIfOwn(heldName_, "临时文件");
  removeIfOwn(archiveName_, "归档");
}

}  // namespace kitbag::maker
