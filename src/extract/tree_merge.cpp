// Two passes: the first only looks (and fails on the first conflict), the second moves. Both
// descend only where the two trees hold a directory; a directory the destination lacks moves
// whole. Files and links are exchanged with what they replace (RENAME_EXCHANGE) and the old one
// unlinked: a plain rename over an existing file makes ext4 write the new file out at once. A
// staged directory that holds everything its counterpart does (given the counterpart's mode and
// owner) is exchanged whole, and the counterpart goes with the staging directory: a tree of many
// small files moves in one call per directory instead of one per file. Only the directories on
// the way down are held.
#include "extract/tree_merge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/dir_entries.h"
#include "core/format.h"
#include "core/fs.h"
#include "core/path.h"
#include "core/unique_fd.h"

namespace kitbag::extract {

namespace {

enum class Kind { kNone, kDirectory, kFile, kLink, kOther };

Kind kindOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return Kind::kDirectory;
  if (S_ISREG(mode)) return Kind::kFile;
  if (S_ISLNK(mode)) return Kind::kLink;
  return Kind::kOther;
}

Result<Kind> kindOf(int dir, const std::string& name, const std::string& path) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Kind::kNone;
    return osError("stat", path, errno);
  }
  return kindOfMode(st.st_mode);
}

struct Entry {
  std::string name;
  Kind kind;  // kNone when the directory listing did not say
};

int openDir(int dir, const std::string& name) {
  return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

Result<std::vector<Entry>> entries(int dir, const std::string& path) {
  Result<std::vector<DirEntry>> listed = readDirectory(dir, path);
  if (!listed) return listed.error();
  std::vector<Entry> out;
  out.reserve(listed->size());
  for (DirEntry& e : *listed) {
    const Kind kind = e.type == DT_DIR   ? Kind::kDirectory
                      : e.type == DT_REG ? Kind::kFile
                      : e.type == DT_LNK ? Kind::kLink
                                         : Kind::kNone;
    out.push_back({std::move(e.name), kind});
  }
  return out;
}

bool isEmptyDir(int dir, const std::string& name, const std::string& path) {
  const UniqueFd fd(openDir(dir, name));
  if (!fd.valid()) return false;
  Result<std::vector<Entry>> inside = entries(fd.get(), path);
  return inside && inside->empty();
}

// A pair of directories on the way down: the staged one and the destination's.
struct Level {
  UniqueFd from, to;
  std::string path;  // of `to`, for messages
  std::vector<Entry> staged;
  std::size_t next = 0;
  bool covers = true;  // `from` holds everything `to` does
};

// Opens and lists the pair `name` beneath `from` and `to`, `path` in the destination.
Result<Level> openLevel(int from, int to, const std::string& name, const std::string& path) {
  Level level;
  level.from.reset(openDir(from, name));
  level.to.reset(openDir(to, name));
  if (!level.from.valid() || !level.to.valid()) return osError("open", path, errno);
  level.path = path;
  Result<std::vector<Entry>> staged = entries(level.from.get(), path);
  if (!staged) return staged.error();
  Result<std::vector<Entry>> there = entries(level.to.get(), path);
  if (!there) return there.error();
  std::unordered_set<std::string> names;
  for (const Entry& e : *staged) names.insert(e.name);
  for (const Entry& e : *there) {
    if (!names.contains(e.name)) level.covers = false;
  }
  level.staged = std::move(*staged);
  return level;
}

// What the staging tree holds at `e`, from its listing where that told.
Result<Kind> stagedKind(const Level& level, const Entry& e, const std::string& target) {
  if (e.kind != Kind::kNone) return e.kind;
  return kindOf(level.from.get(), e.name, target);
}

// A walk down both trees, at their roots.
Result<std::vector<Level>> startWalk(int from, int to, const std::string& toPath) {
  Result<Level> root = openLevel(from, to, ".", toPath);
  if (!root) return root.error();
  std::vector<Level> levels;
  levels.push_back(std::move(*root));
  return levels;
}

Error refusal(const std::string& target) {
  return Error(format("refusing to put %s in place: a symbolic link is there", target));
}

std::string linkText(int dir, const std::string& name) {
  char buf[4096];
  const ssize_t n = ::readlinkat(dir, name.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// What the extraction would have said of a staged entry meeting what the destination holds.
struct Judgement {
  bool descend = false;  // both hold a directory
  bool covers = true;    // exchanging the directory above would lose nothing of the destination's
};

Result<Judgement> judge(const Level& level, const Entry& e, Kind staged, Kind there,
                        const std::string& target) {
  const int from = level.from.get(), to = level.to.get();
  const char* name = e.name.c_str();
  if (there == Kind::kNone) return Judgement{};
  switch (staged) {
    case Kind::kDirectory:
      if (there == Kind::kDirectory) return Judgement{true, true};
      if (there == Kind::kLink) {
        // A directory entry over a link to a directory leaves the link; nothing goes through it.
        struct stat st {};
        const bool toDir = ::fstatat(to, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        if (toDir && isEmptyDir(from, e.name, target)) return Judgement{false, false};
        if (toDir) return refusal(target);
      }
      return Error(format("failed to create directory %s: ", target),
                   osError("mkdir", target, ENOTDIR));
    case Kind::kFile:
      if (there == Kind::kFile) return Judgement{};
      if (there == Kind::kLink) return refusal(target);
      if (there == Kind::kDirectory) {
        return Error(format("failed to create file %s: ", target), osError("open", target, EISDIR));
      }
      return Error(format("failed to create file %s: ", target),
                   Error(format("open %s: not a regular file", target)));
    case Kind::kLink:
      if (there != Kind::kDirectory || isEmptyDir(to, e.name, target)) return Judgement{};
      {
        const std::string text = linkText(from, e.name);
        return Error(format("failed to create symlink %s -> %s: ", target, text),
                     Error(format("symlink %s %s: %s", text, target, std::strerror(EEXIST))));
      }
    default:
      return Error(format("%s: not a directory, regular file or symbolic link", target));
  }
}

// Gives the staged directory the mode and owner of the one it is to replace; false when it
// cannot, and then it is merged entry by entry.
bool adopt(const Level& level) {
  struct stat from {
  }, to{};
  if (::fstat(level.from.get(), &from) != 0 || ::fstat(level.to.get(), &to) != 0) return false;
  if ((from.st_uid != to.st_uid || from.st_gid != to.st_gid) &&
      ::fchown(level.from.get(), to.st_uid, to.st_gid) != 0) {
    return false;
  }
  return (from.st_mode & 07777) == (to.st_mode & 07777) ||
         ::fchmod(level.from.get(), to.st_mode & 07777) == 0;
}

// The staged directories that may replace their counterparts whole, by destination path.
using Whole = std::unordered_set<std::string>;

// The first pass: every conflict, before anything moves, and what may move whole.
Status plan(int from, int to, const std::string& toPath, Whole& whole) {
  Result<std::vector<Level>> walk = startWalk(from, to, toPath);
  if (!walk) return walk.error();
  std::vector<Level>& levels = *walk;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.staged.size()) {
      const bool covers = levels.size() > 1 && level.covers && adopt(level);
      if (covers) whole.insert(level.path);
      levels.pop_back();
      if (!levels.empty() && !covers) levels.back().covers = false;
      continue;
    }
    const Entry& e = level.staged[level.next++];
    const std::string target = joinPath({level.path, e.name});
    Result<Kind> there = kindOf(level.to.get(), e.name, target);
    if (!there) return there.error();
    Result<Kind> staged = stagedKind(level, e, target);
    if (!staged) return staged.error();
    Result<Judgement> j = judge(level, e, *staged, *there, target);
    if (!j) return j.error();
    if (!j->covers) level.covers = false;
    if (!j->descend) continue;
    Result<Level> below = openLevel(level.from.get(), level.to.get(), e.name, target);
    if (!below) return below.error();
    levels.push_back(std::move(*below));
  }
  return std::nullopt;
}

Error moveFailure(const std::string& target, int err) {
  return Error(format("failed to put %s in place: ", target), osError("rename", target, err));
}

// A file or link into place: exchanged with what is there, which is then unlinked, or renamed
// where nothing is. A directory that turned up there meanwhile is exchanged back, unless a link
// replaces it empty.
Status placeEntry(int from, int to, const std::string& name, Kind staged,
                  const std::string& target) {
  const char* n = name.c_str();
  if (::renameat2(from, n, to, n, RENAME_EXCHANGE) != 0) {
    if (errno != ENOENT) return moveFailure(target, errno);
    if (::renameat2(from, n, to, n, RENAME_NOREPLACE) != 0) return moveFailure(target, errno);
    return std::nullopt;
  }
  if (::unlinkat(from, n, 0) == 0) return std::nullopt;
  if (errno == EISDIR && staged == Kind::kLink && ::unlinkat(from, n, AT_REMOVEDIR) == 0) {
    return std::nullopt;
  }
  const int err = errno;
  if (::renameat2(from, n, to, n, RENAME_EXCHANGE) != 0) {
    // What was there now stands in the staging tree, under the same name.
    return Error(format("failed to put %s in place: ", target),
                 Error(format("%s; putting back what was there: %s", std::strerror(err),
                              std::strerror(errno))));
  }
  return moveFailure(target, err);
}

// The second pass: everything moves; what it replaced is left in the staging tree, or unlinked.
Status move(int from, int to, const std::string& toPath, const Whole& whole) {
  Result<std::vector<Level>> walk = startWalk(from, to, toPath);
  if (!walk) return walk.error();
  std::vector<Level>& levels = *walk;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.staged.size()) {
      levels.pop_back();
      continue;
    }
    const Entry& e = level.staged[level.next++];
    const std::string target = joinPath({level.path, e.name});
    const int f = level.from.get(), t = level.to.get();
    const char* n = e.name.c_str();
    Result<Kind> staged = stagedKind(level, e, target);
    if (!staged) return staged.error();
    if (*staged != Kind::kDirectory) {
      if (Status st = placeEntry(f, t, e.name, *staged, target)) return st;
      continue;
    }
    if (whole.contains(target)) {
      if (::renameat2(f, n, t, n, RENAME_EXCHANGE) != 0) return moveFailure(target, errno);
      continue;
    }
    if (::renameat2(f, n, t, n, RENAME_NOREPLACE) == 0) continue;
    if (errno != EEXIST) return moveFailure(target, errno);
    Result<Kind> there = kindOf(t, e.name, target);
    if (!there) return there.error();
    // Left beside a link to a directory, as planned.
    if (*there != Kind::kDirectory) continue;
    Result<Level> below = openLevel(level.from.get(), level.to.get(), e.name, target);
    if (!below) return below.error();
    levels.push_back(std::move(*below));
  }
  return std::nullopt;
}

}  // namespace

Status mergeTree(int from, int to, const std::string& toPath) {
  Whole whole;
  if (Status st = plan(from, to, toPath, whole)) return st;
  return move(from, to, toPath, whole);
}

}  // namespace kitbag::extract
