// The extractor behind extractTar. The destination is opened once and held; each entry is
// resolved beneath that handle one component at a time with O_NOFOLLOW, creating missing
// directories on the way, so a symbolic link planted by an earlier entry (or by anyone else)
// is never followed. File content is copied through one fixed-size buffer, so small input
// chunks become large writes; the holes of a sparse file are skipped by seeking, never written.
#include "extract/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "core/closing_batch.h"
#include "core/fs.h"
#include "core/path.h"
#include "core/unique_fd.h"
#include "logger/default.h"
#include "tar/tar_reader.h"

namespace kitbag::extract {

namespace {

using logger::Debug;

std::string joinElements(std::span<const std::string_view> elems) {
  std::string out;
  for (std::string_view e : elems) {
    if (!out.empty()) out += '/';
    out += e;
  }
  return out;
}

// How resolving a path beneath the destination ended: at a directory, at an existing link to a
// directory that a directory entry leaves alone, at a containment refusal, or at a failure of
// the operating system.
struct DirWalk {
  enum class End { kDirectory, kLinkToDirectory, kRefused, kFailed };
  End end;
  int fd = -1;  // kDirectory: the directory, borrowed from the extractor, which holds it
  std::optional<Error> error;  // kRefused and kFailed

  static DirWalk directory(int fd) { return {End::kDirectory, fd, std::nullopt}; }
  static DirWalk linkToDirectory() { return {End::kLinkToDirectory, -1, std::nullopt}; }
  static DirWalk refused(Error e) { return {End::kRefused, -1, std::move(e)}; }
  static DirWalk failed(Error e) { return {End::kFailed, -1, std::move(e)}; }
};

// Where a file entry is opened: beneath `dir` (AT_FDCWD when the entry names the destination
// itself, `name` then being its whole path), borrowed like a walk's directory.
struct FileSlot {
  int dir;
  std::string name;
};

// Whether the last element of a walk may be a symbolic link to a directory (a directory entry
// over one), or must be a directory itself.
enum class LastElement { kDirectory, kMayLinkToDirectory };

constexpr std::size_t kCopyBuffer = std::size_t{256} * 1024;

class Extractor final : public tar::TarVisitor {
 public:
  Extractor(const std::string& destDir, const EntryReport& onEntry, int into)
      : dest_(cleanPath(destDir)),
        into_(into),
        onEntry_(onEntry),
        buffer_(new std::uint8_t[kCopyBuffer]) {}

  Status OnEntry(const tar::TarEntry& entry) override;
  Status OnContent(std::int64_t offset, std::span<const std::uint8_t> bytes) override;
  Status OnEntryEnd() override;

  // The error for a read failure of the archive, in the terms of what was being done.
  Error readFailure(const Error& reason);
  int fileCount() const { return fileCount_; }

 private:
  Status makeDirectory(const tar::TarEntry& entry, const std::string& target,
                       const std::vector<std::string_view>& elems);
  Status openFile(const tar::TarEntry& entry, const std::string& target,
                  const std::vector<std::string_view>& elems);
  Status makeSymlink(const tar::TarEntry& entry, const std::string& target,
                     const std::vector<std::string_view>& elems);

  // The held destination, created with `mode` (and parents) when missing.
  Result<int> root(mode_t mode);
  // The directory of `elems` beneath the destination, created with `mode` where missing.
  // Follows no symbolic link; the last element may be one only as `last` allows.
  DirWalk openDirs(const tar::TarEntry& entry, std::span<const std::string_view> elems, mode_t mode,
                   LastElement last);
  // One step of openDirs: `elems[i]` beneath `dir`, created when missing; the directory it
  // opens is the caller's, or else how the walk ends there.
  std::variant<UniqueFd, DirWalk> openStep(const tar::TarEntry& entry, int dir,
                                           std::span<const std::string_view> elems, std::size_t i,
                                           mode_t mode, LastElement last);
  // The parent directory of a file or link entry, from the cache when it is the last one used.
  DirWalk openParent(const tar::TarEntry& entry, std::span<const std::string_view> parentElems);
  // Where a file entry is opened, its parent directories made; the entry naming the destination
  // itself needs only the destination's parent.
  Result<FileSlot> fileSlot(const tar::TarEntry& entry, const std::string& target,
                            const std::vector<std::string_view>& elems);
  // Opens the regular file already at `name` beneath `dir` as the file being written,
  // truncated; anything else there is refused without being opened.
  Status openExisting(const tar::TarEntry& entry, int dir, const char* name,
                      const std::string& target);
  // Whether a file made beneath `dir`, the directory openParent gave, needs a checked close.
  bool closeChecked(int dir);
  // An open that fails with EMFILE is tried once more after the batch has let go of its own.
  template <typename Open>
  int openWithRoom(Open open);
  std::string displayPath(std::span<const std::string_view> elems) const;

  Status flush();
  Error writeFailure(const Error& reason);

  std::string dest_;
  const int into_;  // the directory written instead of dest_, or -1
  const EntryReport& onEntry_;
  int fileCount_ = 0;
  UniqueFd root_;
  // The directory walked to last; most entries share their parent.
  std::optional<std::string> cachedKey_;
  UniqueFd cachedDir_;
  // Whether the files of the destination and of the cached directory need a checked close,
  // asked of their file systems once each.
  std::optional<bool> rootCloseChecked_;
  std::optional<bool> cachedCloseChecked_;

  // The regular file being written: where the next byte handed over goes, and for a sparse
  // file the size it is to have.
  UniqueFd out_;
  bool outCloseChecked_ = false;
  // Files written to the end are closed in batches where their close cannot fail: most archives
  // hold many small ones.
  ClosingBatch written_{closingCapacity(64)};
  std::string outPath_;
  std::int64_t outOffset_ = 0;
  std::optional<std::int64_t> outSparseSize_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t buffered_ = 0;
};

Error refusal(const tar::TarEntry& entry, std::string_view why) {
  return Error(format("refusing entry %q: %s", entry.name, why));
}

Status Extractor::OnEntry(const tar::TarEntry& entry) {
  const std::string target = joinPath({dest_, entry.name});
  Debug("解压文件: %s", entry.name);
  if (onEntry_) onEntry_(entry.name, fileCount_, 0);

  const char type = entry.typeflag;
  if (type != '5' && type != '0' && type != '2') {
    Debug("跳过不支持的文件类型: %s (type: %v)", entry.name,
          static_cast<int>(static_cast<unsigned char>(type)));
    return std::nullopt;
  }

  const std::optional<std::string> rel = relativePath(dest_, target);
  if (!rel || *rel == ".." || rel->starts_with("../")) {
    return refusal(entry, "its path leads outside the destination directory");
  }
  const std::vector<std::string_view> elems =
      splitPath(*rel == "." ? std::string_view() : std::string_view(*rel));
  switch (type) {
    case '5':
      return makeDirectory(entry, target, elems);
    case '0':
      return openFile(entry, target, elems);
    default:
      return makeSymlink(entry, target, elems);
  }
}

template <typename Open>
int Extractor::openWithRoom(Open open) {
  const int fd = open();
  if (fd >= 0 || errno != EMFILE || !written_.closeAll()) return fd;
  return open();
}

bool Extractor::closeChecked(int dir) {
  std::optional<bool>& known = dir == root_.get() ? rootCloseChecked_ : cachedCloseChecked_;
  if (!known) known = closeMayFail(dir);
  return *known;
}

Result<int> Extractor::root(mode_t mode) {
  if (root_.valid()) return root_.get();
  if (into_ >= 0) {
    const int fd = openWithRoom([&] { return ::fcntl(into_, F_DUPFD_CLOEXEC, 0); });
    if (fd < 0) return osError("open", dest_, errno);
    root_.reset(fd);
    return fd;
  }
  // The destination is the operator's path: it may be a symbolic link and is followed.
  auto openDest = [&] { return ::open(dest_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); };
  int fd = openWithRoom(openDest);
  if (fd < 0 && errno == ENOENT) {
    if (Status st = makeDirAll(dest_, mode)) return *st;
    fd = openWithRoom(openDest);
  }
  if (fd < 0) return osError("mkdir", dest_, errno);
  root_.reset(fd);
  return fd;
}

std::string Extractor::displayPath(std::span<const std::string_view> elems) const {
  return joinPath({dest_, joinElements(elems)});
}

std::variant<UniqueFd, DirWalk> Extractor::openStep(const tar::TarEntry& entry, int dir,
                                                    std::span<const std::string_view> elems,
                                                    std::size_t i, mode_t mode, LastElement last) {
  const std::string name(elems[i]);
  auto openDir = [&] {
    return ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  };
  int fd = openWithRoom(openDir);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(dir, name.c_str(), mode) != 0 && errno != EEXIST) {
      return DirWalk::failed(osError("mkdir", displayPath(elems.first(i + 1)), errno));
    }
    fd = openWithRoom(openDir);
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

DirWalk Extractor::openDirs(const tar::TarEntry& entry, std::span<const std::string_view> elems,
                            mode_t mode, LastElement last) {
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
  cachedKey_ = joinElements(elems);
  cachedDir_ = std::move(held);
  cachedCloseChecked_.reset();
  return DirWalk::directory(cachedDir_.get());
}

DirWalk Extractor::openParent(const tar::TarEntry& entry,
                              std::span<const std::string_view> parentElems) {
  const std::string key = joinElements(parentElems);
  if (cachedDir_.valid() && cachedKey_ && *cachedKey_ == key) {
    return DirWalk::directory(cachedDir_.get());
  }
  return openDirs(entry, parentElems, 0755, LastElement::kDirectory);
}

Status Extractor::makeDirectory(const tar::TarEntry& entry, const std::string& target,
                                const std::vector<std::string_view>& elems) {
  const mode_t mode = static_cast<mode_t>(entry.mode) & 0777;
  DirWalk walk = openDirs(entry, elems, mode, LastElement::kMayLinkToDirectory);
  switch (walk.end) {
    case DirWalk::End::kRefused:
      return *walk.error;
    case DirWalk::End::kFailed:
      Debug("创建目录失败 %s: %v", target, *walk.error);
      return Error(format("failed to create directory %s: ", target), *walk.error);
    default:
      return std::nullopt;
  }
}

Error createFailure(const std::string& target, const Error& reason) {
  Debug("创建文件失败 %s: %v", target, reason);
  return Error(format("failed to create file %s: ", target), reason);
}

Status Extractor::openExisting(const tar::TarEntry& entry, int dir, const char* name,
                               const std::string& target) {
  // The name is pinned to its inode without opening what it is, and only a regular file is
  // then opened, through that same pin: a name swapped in between cannot redirect the write.
  const int pinned =
      openWithRoom([&] { return ::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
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
  const int fd = openWithRoom(
      [&] { return ::open(pinPath.c_str(), O_RDWR | O_TRUNC | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return createFailure(target, osError("open", target, errno));
  out_.reset(fd);
  // The file may be a mount point of its own: its file system is asked, not its parent's.
  outCloseChecked_ = closeMayFail(pin.get());
  return std::nullopt;
}

Result<FileSlot> Extractor::fileSlot(const tar::TarEntry& entry, const std::string& target,
                                     const std::vector<std::string_view>& elems) {
  if (elems.empty()) {
    // The entry names the destination itself, which a directory held open stands in for.
    if (into_ >= 0) return createFailure(target, osError("open", target, EISDIR));
    const std::string parent = parentPath(dest_);
    if (Status st = makeDirAll(parent, 0755)) {
      Debug("创建父目录失败 %s: %v", parent, *st);
      return wrap("failed to create parent directory", *st);
    }
    return FileSlot{AT_FDCWD, dest_};
  }
  const std::span<const std::string_view> parentElems(elems.data(), elems.size() - 1);
  DirWalk walk = openParent(entry, parentElems);
  if (walk.end == DirWalk::End::kRefused) return *walk.error;
  if (walk.end == DirWalk::End::kFailed) {
    const std::string parent = parentPath(target);
    Debug("创建父目录失败 %s: %v", parent, *walk.error);
    return wrap("failed to create parent directory", *walk.error);
  }
  return FileSlot{walk.fd, std::string(elems.back())};
}

Status Extractor::openFile(const tar::TarEntry& entry, const std::string& target,
                           const std::vector<std::string_view>& elems) {
  const mode_t mode = static_cast<mode_t>(entry.mode) & 0777;
  // A file made by the exclusive open is new and regular: only one that was there already needs
  // the type check and truncating.
  constexpr int kNew = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  Result<FileSlot> slot = fileSlot(entry, target, elems);
  if (!slot) return slot.error();
  const int dir = slot->dir;
  const char* name = slot->name.c_str();
  const int fd = openWithRoom([&] { return ::openat(dir, name, kNew, mode); });
  if (fd >= 0) {
    out_.reset(fd);
    // Beside the destination (the entry names it) the parent's file system is not known.
    outCloseChecked_ = dir == AT_FDCWD || closeChecked(dir);
  } else if (errno == EEXIST) {
    if (Status st = openExisting(entry, dir, name, target)) return st;
  } else {
    const int err = errno;
    if (err == ELOOP) return refusal(entry, format("%s is a symbolic link", target));
    return createFailure(target, osError("open", target, err));
  }
  outPath_ = target;
  outOffset_ = 0;
  outSparseSize_ = entry.sparseSize;
  buffered_ = 0;
  return std::nullopt;
}

Status Extractor::makeSymlink(const tar::TarEntry& entry, const std::string& target,
                              const std::vector<std::string_view>& elems) {
  if (elems.empty()) {
    // Replacing the destination by a link would redirect every later entry.
    return refusal(entry, "a symbolic link cannot replace the destination directory");
  }
  // The link may replace a directory that is held or cached; resolve afresh from here on.
  cachedDir_.reset();
  cachedKey_.reset();
  const std::span<const std::string_view> parentElems(elems.data(), elems.size() - 1);
  DirWalk walk = openDirs(entry, parentElems, 0755, LastElement::kDirectory);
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
  cachedDir_.reset();
  ++fileCount_;
  return std::nullopt;
}

Status writeAll(int fd, const std::uint8_t* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", path, errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

Status Extractor::flush() {
  const std::size_t n = buffered_;
  buffered_ = 0;
  if (n == 0) return std::nullopt;
  return writeAll(out_.get(), buffer_.get(), n, outPath_);
}

Error Extractor::writeFailure(const Error& reason) {
  out_.reset();
  Debug("写入文件失败 %s: %v", outPath_, reason);
  return Error(format("failed to write file %s: ", outPath_), reason);
}

Status Extractor::OnContent(std::int64_t offset, std::span<const std::uint8_t> bytes) {
  if (!out_.valid()) return std::nullopt;  // content of an entry that is not created
  if (offset != outOffset_) {
    // Past a hole of a sparse file: what was handed over goes first, then the file position.
    if (Status st = flush()) return writeFailure(*st);
    if (::lseek(out_.get(), offset, SEEK_SET) < 0) {
      return writeFailure(osError("lseek", outPath_, errno));
    }
  }
  outOffset_ = offset + static_cast<std::int64_t>(bytes.size());
  if (buffered_ + bytes.size() > kCopyBuffer) {
    if (Status st = flush()) return writeFailure(*st);
    if (bytes.size() >= kCopyBuffer) {
      // Large pieces go straight from the input.
      if (Status st = writeAll(out_.get(), bytes.data(), bytes.size(), outPath_)) {
        return writeFailure(*st);
      }
      return std::nullopt;
    }
  }
  std::memcpy(buffer_.get() + buffered_, bytes.data(), bytes.size());
  buffered_ += bytes.size();
  return std::nullopt;
}

Status Extractor::OnEntryEnd() {
  if (!out_.valid()) return std::nullopt;
  if (Status st = flush()) return writeFailure(*st);
  // A sparse file's trailing hole is made by its size alone.
  if (outSparseSize_ && ::ftruncate(out_.get(), *outSparseSize_) != 0) {
    return writeFailure(osError("ftruncate", outPath_, errno));
  }
  if (outCloseChecked_) {
    // The file system may report a refused write only now.
    if (::close(out_.release()) != 0) return writeFailure(osError("close", outPath_, errno));
  } else {
    written_.add(std::move(out_));
  }
  ++fileCount_;
  return std::nullopt;
}

Error Extractor::readFailure(const Error& reason) {
  if (out_.valid()) {
    // Inside a file's content: what arrived stays on disk. The read failure is the one
    // reported, whatever the flush meets.
    flush().ignore();
    return writeFailure(reason);
  }
  Debug("读取 tar 条目失败: %v", reason);
  return wrap("failed to read tar header", reason);
}

}  // namespace

Status extractTar(stream::ByteSource& source, const std::string& destDir,
                  const EntryReport& onEntry, int into) {
  Extractor extractor(destDir, onEntry, into);
  tar::TarReader reader(extractor);
  const Status cut = source.PushTo(reader);
  if (!reader.ended() && !reader.failure()) reader.finish(cut);
  if (const auto& failure = reader.failure()) {
    if (failure->fromVisitor) return failure->error;
    return extractor.readFailure(failure->error);
  }
  Debug("解压完成，共 %d 个文件", extractor.fileCount());
  return std::nullopt;
}

}  // namespace kitbag::extract
