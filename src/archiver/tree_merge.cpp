// Two passes over the same walk: the first only looks at what each entry would meet, the second
// moves. The walk descends only where both trees hold a directory; a directory the destination
// lacks moves whole. Each directory's names are read before any of them moves, and only the
// directories on the way down are held.
#include "archiver/tree_merge.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/format.h"
#include "core/fs.h"
#include "core/path.h"
#include "core/unique_fd.h"

namespace kitbag::archiver {

namespace {

enum class Kind { kNone, kDirectory, kFile, kLink, kOther };

Result<Kind> kindOf(int dir, const std::string& name, const std::string& path) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Kind::kNone;
    return osError("stat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) return Kind::kDirectory;
  if (S_ISREG(st.st_mode)) return Kind::kFile;
  if (S_ISLNK(st.st_mode)) return Kind::kLink;
  return Kind::kOther;
}

int openDir(int dir, const std::string& name) {
  return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

Result<std::vector<std::string>> names(int dir, const std::string& path) {
  // A description of its own: a duplicate would share its reading position with `dir`.
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return osError("open", path, errno);
  DIR* stream = ::fdopendir(listed);
  if (stream == nullptr) {
    const int err = errno;
    ::close(listed);
    return osError("open", path, err);
  }
  std::vector<std::string> out;
  errno = 0;
  while (const dirent* e = ::readdir(stream)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  const int err = errno;
  ::closedir(stream);
  if (err != 0) return osError("readdir", path, err);
  return out;
}

bool isEmptyDir(int dir, const std::string& name, const std::string& path) {
  const UniqueFd fd(openDir(dir, name));
  if (!fd.valid()) return false;
  Result<std::vector<std::string>> inside = names(fd.get(), path);
  return inside && inside->empty();
}

// One entry as the walk meets it: its name in both directories, and its path in the
// destination for messages.
struct Meeting {
  int from;
  int to;
  const std::string& name;
  std::string target;
};

// A pass's answer for one entry: descend into it (both hold a directory), or go on.
using Step = Result<bool>;

struct Level {
  UniqueFd from, to;
  std::string path;
  std::vector<std::string> names;
  std::size_t next = 0;
};

template <class Visit, class Leave>
Status walk(int from, int to, const std::string& toPath, Visit visit, Leave leave) {
  std::vector<Level> levels;
  auto push = [&](int f, int t, const std::string& path) -> Status {
    Result<std::vector<std::string>> listed = names(f, path);
    if (!listed) return listed.error();
    levels.push_back(Level{UniqueFd(f), UniqueFd(t), path, std::move(*listed)});
    return std::nullopt;
  };
  const int rootFrom = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
  const int rootTo = ::fcntl(to, F_DUPFD_CLOEXEC, 0);
  if (rootFrom < 0 || rootTo < 0) {
    const int err = errno;
    if (rootFrom >= 0) ::close(rootFrom);
    if (rootTo >= 0) ::close(rootTo);
    return osError("open", toPath, err);
  }
  if (Status st = push(rootFrom, rootTo, toPath)) return st;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.names.size()) {
      levels.pop_back();
      if (levels.empty()) break;
      Level& above = levels.back();
      const std::string& name = above.names[above.next - 1];
      if (Status st = leave(above.from.get(), name, joinPath({above.path, name}))) return st;
      continue;
    }
    const std::string& name = level.names[level.next++];
    Meeting m{level.from.get(), level.to.get(), name, joinPath({level.path, name})};
    Step descend = visit(m);
    if (!descend) return descend.error();
    if (!*descend) continue;
    const int f = openDir(m.from, name);
    if (f < 0) return osError("open", m.target, errno);
    const int t = openDir(m.to, name);
    if (t < 0) {
      const int err = errno;
      ::close(f);
      return osError("open", m.target, err);
    }
    if (Status st = push(f, t, m.target)) return st;
  }
  return std::nullopt;
}

Error refusal(const std::string& target) {
  return Error(format("refusing to put %s in place: a symbolic link is there", target));
}

std::string linkText(int dir, const std::string& name) {
  char buf[4096];
  const ssize_t n = ::readlinkat(dir, name.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// What the extraction would have said of this entry meeting what the destination holds; true
// where both hold a directory.
Step check(const Meeting& m) {
  Result<Kind> there = kindOf(m.to, m.name, m.target);
  if (!there) return there.error();
  if (*there == Kind::kNone) return false;
  Result<Kind> staged = kindOf(m.from, m.name, m.target);
  if (!staged) return staged.error();
  switch (*staged) {
    case Kind::kDirectory:
      if (*there == Kind::kDirectory) return true;
      if (*there == Kind::kLink) {
        // A directory entry over a link to a directory leaves the link; nothing goes through it.
        struct stat to {};
        const bool toDir = ::fstatat(m.to, m.name.c_str(), &to, 0) == 0 && S_ISDIR(to.st_mode);
        if (toDir && isEmptyDir(m.from, m.name, m.target)) return false;
        if (toDir) return refusal(m.target);
      }
      return Error(format("failed to create directory %s: ", m.target),
                   osError("mkdir", m.target, ENOTDIR));
    case Kind::kFile:
      if (*there == Kind::kFile) return false;
      if (*there == Kind::kLink) return refusal(m.target);
      if (*there == Kind::kDirectory) {
        return Error(format("failed to create file %s: ", m.target),
                     osError("open", m.target, EISDIR));
      }
      return Error(format("failed to create file %s: ", m.target),
                   Error(format("open %s: not a regular file", m.target)));
    case Kind::kLink:
      if (*there != Kind::kDirectory || isEmptyDir(m.to, m.name, m.target)) return false;
      {
        const std::string text = linkText(m.from, m.name);
        return Error(format("failed to create symlink %s -> %s: ", m.target, text),
                     Error(format("symlink %s %s: %s", text, m.target, std::strerror(EEXIST))));
      }
    default:
      return Error(format("%s: not a directory, regular file or symbolic link", m.target));
  }
}

Error moveFailure(const std::string& target, int err) {
  return Error(format("failed to put %s in place: ", target), osError("rename", target, err));
}

// Moves the entry into place; true where both hold a directory, whose entries move one by one.
Step move(const Meeting& m) {
  const char* name = m.name.c_str();
  if (::renameat2(m.from, name, m.to, name, RENAME_NOREPLACE) == 0) return false;
  if (errno != EEXIST) return moveFailure(m.target, errno);
  Result<Kind> there = kindOf(m.to, m.name, m.target);
  if (!there) return there.error();
  Result<Kind> staged = kindOf(m.from, m.name, m.target);
  if (!staged) return staged.error();
  if (*staged == Kind::kDirectory) {
    if (*there == Kind::kDirectory) return true;
    // Left beside a link to a directory, as checked.
    if (::unlinkat(m.from, name, AT_REMOVEDIR) != 0) return moveFailure(m.target, errno);
    return false;
  }
  // An empty directory gives way to a link; the kernel refuses a file over any directory.
  if (*staged == Kind::kLink && *there == Kind::kDirectory &&
      ::unlinkat(m.to, name, AT_REMOVEDIR) != 0) {
    return moveFailure(m.target, errno);
  }
  if (::renameat(m.from, name, m.to, name) != 0) return moveFailure(m.target, errno);
  return false;
}

Status removeMerged(int from, const std::string& name, const std::string& target) {
  if (::unlinkat(from, name.c_str(), AT_REMOVEDIR) != 0) return moveFailure(target, errno);
  return std::nullopt;
}

}  // namespace

Status mergeTree(int from, int to, const std::string& toPath) {
  const auto nothing = [](int, const std::string&, const std::string&) -> Status {
    return std::nullopt;
  };
  if (Status st = walk(from, to, toPath, check, nothing)) return st;
  return walk(from, to, toPath, move, removeMerged);
}

}  // namespace kitbag::archiver
