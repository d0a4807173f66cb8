// The lock is flock(2) on the staging directory itself: the kernel drops it when its run ends,
// however it ends, so a directory whose lock can be taken belongs to no live run. A new
// directory is locked only just after mkdtemp made it, so a run that removes leftovers in that
// instant could take it: the new run sees its directory gone and makes another. A staging
// directory, a leftover or one whose content was put in place, is removed by core/remove_tree,
// which removes a tree of any depth without following a link.
#include "extract/staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "core/dir_entries.h"
#include "core/format.h"
#include "core/fs.h"
#include "core/path.h"
#include "core/remove_tree.h"
#include "extract/tree_merge.h"
#include "logger/default.h"

namespace kitbag::extract {

namespace {

using logger::Debug;

constexpr const char* kMarker = "kitbag-staging-";
constexpr int kAttempts = 3;

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The directory `path` resolves to, or `path` itself while it does not exist.
std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) != nullptr) return buf;
  return cleanPath(path);
}

bool sameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The names beneath `dir` that start with `prefix`.
std::vector<std::string> namesWithPrefix(int dir, const std::string& path,
                                         const std::string& prefix) {
  std::vector<std::string> out;
  Result<std::vector<DirEntry>> listed = readDirectory(dir, path);
  if (!listed) return out;
  for (DirEntry& e : *listed) {
    if (e.name.starts_with(prefix)) out.push_back(std::move(e.name));
  }
  return out;
}

// Removes the staging directories under `prefix` beneath `parent` whose run has ended; one
// that cannot be removed is left for the next run and does not fail this one.
void removeLeftovers(int parent, const std::string& parentPathName, const std::string& prefix) {
  for (const std::string& name : namesWithPrefix(parent, parentPathName, prefix)) {
    const UniqueFd dir(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid() || ::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) continue;
    const std::string path = joinPath({parentPathName, name});
    if (Status st = removeTree(parent, name, path)) {
      Debug("删除残留的暂存目录失败: %v", *st);
    } else {
      Debug("已删除残留的暂存目录: %s", path);
    }
  }
}

bool isEmpty(int dir, const std::string& path) {
  Result<std::vector<DirEntry>> listed = readDirectory(dir, path);
  return listed && listed->empty();
}

// Where the staging directory of `dest` goes: beside it, or inside it when it is a mount point
// of its own, with the prefix its name and those of dead runs start with there.
struct StagingHome {
  bool inside;
  std::string home;
  std::string prefix;
};

Result<StagingHome> stagingHome(const std::string& dest) {
  struct stat destSt {};
  struct stat parentSt {};
  const bool exists = ::stat(dest.c_str(), &destSt) == 0;
  if (exists && !S_ISDIR(destSt.st_mode)) return osError("mkdir", dest, ENOTDIR);
  const std::string parent = parentPath(dest);
  if (Status st = makeDirAll(parent, 0755)) return *st;
  if (::stat(parent.c_str(), &parentSt) != 0) return osError("stat", parent, errno);
  // A destination that is a mount point of its own is on another file system than its parent:
  // only inside it can the tree be moved by rename.
  const bool inside = exists && destSt.st_dev != parentSt.st_dev;
  if (inside) return StagingHome{true, dest, std::string(".") + kMarker};
  return StagingHome{false, parent, "." + baseName(dest) + "." + kMarker};
}

}  // namespace

StagingDir::StagingDir(std::string dest, UniqueFd parent, std::string name, UniqueFd dir,
                       bool inside)
    : dest_(std::move(dest)),
      parent_(std::move(parent)),
      name_(std::move(name)),
      dir_(std::move(dir)),
      inside_(inside),
      path_(joinPath({inside_ ? dest_ : parentPath(dest_), name_})) {}

StagingDir::~StagingDir() {
  if (placed_) return;
  if (Status st = removeTree(parent_.get(), name_, path_)) {
    Debug("删除暂存目录失败: %v", *st);
  }
}

Result<std::unique_ptr<StagingDir>> StagingDir::create(const std::string& destDir) {
  const std::string dest = resolved(destDir);
  Result<StagingHome> where = stagingHome(dest);
  if (!where) return where.error();
  const bool inside = where->inside;
  const std::string& home = where->home;
  const std::string& prefix = where->prefix;
  UniqueFd held(::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!held.valid()) return osError("open", home, errno);
  removeLeftovers(held.get(), home, prefix);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string templ = joinPath({home, prefix + "XXXXXX"});
    if (::mkdtemp(templ.data()) == nullptr) return osError("mkdir", templ, errno);
    const std::string name = baseName(templ);
    UniqueFd dir(
        ::openat(held.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
      if (errno == ENOENT) continue;  // taken for a leftover before it was locked
      return osError("open", templ, errno);
    }
    if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) continue;  // locked by a run removing it as a leftover
      return osError("flock", templ, errno);
    }
    struct stat mine {};
    struct stat named {};
    if (::fstat(dir.get(), &mine) != 0) return osError("stat", templ, errno);
    if (::fstatat(held.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameInode(mine, named)) {
      continue;
    }
    return std::unique_ptr<StagingDir>(
        new StagingDir(dest, std::move(held), name, std::move(dir), inside));
  }
  return Error(format("mkdir %s: another run kept removing the staging directory",
                      joinPath({home, prefix + "XXXXXX"})));
}

Status StagingDir::putInPlace() {
  if (!inside_) {
    const std::string base = baseName(dest_);
    if (::mkdirat(parent_.get(), base.c_str(), 0755) != 0 && errno != EEXIST) {
      return osError("mkdir", dest_, errno);
    }
    const UniqueFd dest(
        ::openat(parent_.get(), base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dest.valid()) return osError("open", dest_, errno);
    struct stat st {};
    if (::fstat(dest.get(), &st) != 0) return osError("stat", dest_, errno);
    if (isEmpty(dest.get(), dest_)) {
      // The destination keeps its mode, which the staging directory's 0700 would replace.
      if (::fchmod(dir_.get(), st.st_mode & 07777) != 0) return osError("chmod", path_, errno);
      if (::renameat(parent_.get(), name_.c_str(), parent_.get(), base.c_str()) == 0) {
        placed_ = true;
        return std::nullopt;
      }
      // Filled, or a mount point, meanwhile: merged as any other.
      if (errno != ENOTEMPTY && errno != EEXIST && errno != EBUSY) {
        return osError("rename", dest_, errno);
      }
    }
    if (Status failed = mergeTree(dir_.get(), dest.get(), dest_)) return failed;
  } else {
    const UniqueFd dest(::open(dest_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dest.valid()) return osError("open", dest_, errno);
    if (Status failed = mergeTree(dir_.get(), dest.get(), dest_)) return failed;
  }
  placed_ = true;
  // Everything is in place: what it replaced goes, and a failure there fails nothing.
  if (Status st = removeTree(parent_.get(), name_, path_)) Debug("删除暂存目录失败: %v", *st);
  return std::nullopt;
}

}  // namespace kitbag::extract
