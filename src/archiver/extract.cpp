// The extractor behind extractTar. The destination is opened once and held; each entry is
// resolved beneath that handle one component at a time with O_NOFOLLOW, creating missing
// directories on the way, so a symbolic link planted by an earlier entry (or by anyone else)
// is never followed. File content is copied through one fixed-size buffer, so small input
// chunks become large writes; the holes of a sparse file are skipped by seeking, never written.
#include "archiver/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "archiver/tar_reader.h"
#include "core/fs.h"
#include "core/path.h"
#include "core/unique_fd.h"
#include "logger/default.h"

namespace kitbag::archiver {

namespace {

using logger::Debug;

std::vector<std::string_view> splitElements(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string joinElements(std::span<const std::string_view> elems) {
  std::string out;
  for (std::string_view e : elems) {
    if (!out.empty()) out += '/';
    out += e;
  }
  return out;
}

// How resolving a path beneath the destination went wrong: a containment refusal, or a
// failure of the operating system.
struct WalkError {
  bool refusal;
  Error error;
};

constexpr std::size_t kCopyBuffer = 256 * 1024;

class Extractor final : public TarVisitor {
 public:
  Extractor(const std::string& destDir, const Options& options)
      : dest_(cleanPath(destDir)), options_(options), buffer_(new std::uint8_t[kCopyBuffer]) {}

  Status OnEntry(const TarEntry& entry) override;
  Status OnContent(std::int64_t offset, std::span<const std::uint8_t> bytes) override;
  Status OnEntryEnd() override;

  // The error for a read failure of the archive, in the terms of what was being done.
  Error readFailure(const Error& reason);
  int fileCount() const { return fileCount_; }

 private:
  Status makeDirectory(const TarEntry& entry, const std::string& target,
                       const std::vector<std::string_view>& elems);
  Status openFile(const TarEntry& entry, const std::string& target,
                  const std::vector<std::string_view>& elems);
  Status makeSymlink(const TarEntry& entry, const std::string& target,
                     const std::vector<std::string_view>& elems);

  // The held destination, created with `mode` (and parents) when missing.
  Result<int> root(mode_t mode);
  // The directory of `elems[0, n)` beneath the destination, created with `mode` where missing.
  // Follows no symbolic link; the last element may be one only when `lastMayLink` is set and
  // it points at a directory.
  Result<int> openDirs(const TarEntry& entry, std::span<const std::string_view> elems, mode_t mode,
                       bool lastMayLink, std::optional<WalkError>& failed);
  std::string displayPath(std::span<const std::string_view> elems) const;

  Status flush();
  Error writeFailure(const Error& reason);

  std::string dest_;
  const Options& options_;
  int fileCount_ = 0;
  UniqueFd root_;
  // The directory the last file or link went into; most entries share their parent.
  std::optional<std::string> cachedKey_;
  UniqueFd cachedDir_;

  // The regular file being written: where the next byte handed over goes, and for a sparse
  // file the size it is to have.
  UniqueFd out_;
  std::string outPath_;
  std::int64_t outOffset_ = 0;
  std::optional<std::int64_t> outSparseSize_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t buffered_ = 0;
};

Error refusal(const TarEntry& entry, std::string_view why) {
  return Error(format("refusing entry %q: %s", entry.Name, why));
}

Status Extractor::OnEntry(const TarEntry& entry) {
  const std::string target = joinPath({dest_, entry.Name});
  Debug("解压文件: %s", entry.Name);
  if (options_.OnProgress) options_.OnProgress(entry.Name, fileCount_, 0);

  const char type = entry.Typeflag;
  if (type != '5' && type != '0' && type != '2') {
    Debug("跳过不支持的文件类型: %s (type: %v)", entry.Name,
          static_cast<int>(static_cast<unsigned char>(type)));
    return std::nullopt;
  }

  const std::optional<std::string> rel = relativePath(dest_, target);
  if (!rel || *rel == ".." || rel->starts_with("../")) {
    return refusal(entry, "its path leads outside the destination directory");
  }
  const std::vector<std::string_view> elems =
      splitElements(*rel == "." ? std::string_view() : std::string_view(*rel));
  switch (type) {
    case '5':
      return makeDirectory(entry, target, elems);
    case '0':
      return openFile(entry, target, elems);
    default:
      return makeSymlink(entry, target, elems);
  }
}

Result<int> Extractor::root(mode_t mode) {
  if (root_.valid()) return root_.get();
  // The destination is the operator's path: it may be a symbolic link and is followed.
  int fd = ::open(dest_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (Status st = makeDirAll(dest_, mode)) return *st;
    fd = ::open(dest_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return osError("mkdir", dest_, errno);
  root_.reset(fd);
  return fd;
}

std::string Extractor::displayPath(std::span<const std::string_view> elems) const {
  return joinPath({dest_, joinElements(elems)});
}

Result<int> Extractor::openDirs(const TarEntry& entry, std::span<const std::string_view> elems,
                                mode_t mode, bool lastMayLink, std::optional<WalkError>& failed) {
  Result<int> base = root(mode);
  if (!base) {
    failed = WalkError{false, base.error()};
    return base.error();
  }
  int dir = *base;
  UniqueFd held;
  for (std::size_t i = 0; i < elems.size(); ++i) {
    const std::string name(elems[i]);
    int fd = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(dir, name.c_str(), mode) != 0 && errno != EEXIST) {
        Error e = osError("mkdir", displayPath(elems.first(i + 1)), errno);
        failed = WalkError{false, e};
        return e;
      }
      fd = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      const int err = errno;
      struct stat st {};
      const bool isLink =
          ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      const std::string path = displayPath(elems.first(i + 1));
      if (isLink && lastMayLink && i + 1 == elems.size()) {
        // A directory entry onto a link: an existing directory when it points at one, never
        // followed for writing.
        struct stat to {};
        if (::fstatat(dir, name.c_str(), &to, 0) == 0 && S_ISDIR(to.st_mode)) {
          failed.reset();
          return -1;
        }
        Error e =
            osError("mkdir", path, ::fstatat(dir, name.c_str(), &to, 0) == 0 ? ENOTDIR : EEXIST);
        failed = WalkError{false, e};
        return e;
      }
      if (isLink) {
        Error e = refusal(entry, format("%s is a symbolic link", path));
        failed = WalkError{true, e};
        return e;
      }
      Error e = osError("mkdir", path, err == ELOOP ? ENOTDIR : err);
      failed = WalkError{false, e};
      return e;
    }
    held.reset(fd);
    dir = fd;
  }
  failed.reset();
  if (held.valid()) {
    cachedKey_.reset();
    cachedDir_ = std::move(held);
    return cachedDir_.get();
  }
  return dir;
}

Status Extractor::makeDirectory(const TarEntry& entry, const std::string& target,
                                const std::vector<std::string_view>& elems) {
  const mode_t mode = static_cast<mode_t>(entry.Mode) & 0777;
  std::optional<WalkError> failed;
  Result<int> dir = openDirs(entry, elems, mode, true, failed);
  (void)dir;
  if (failed) {
    if (failed->refusal) return failed->error;
    Debug("创建目录失败 %s: %v", target, failed->error);
    return Error(format("failed to create directory %s: ", target), failed->error);
  }
  return std::nullopt;
}

Status Extractor::openFile(const TarEntry& entry, const std::string& target,
                           const std::vector<std::string_view>& elems) {
  const mode_t mode = static_cast<mode_t>(entry.Mode) & 0777;
  constexpr int kFlags = O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = -1;
  if (elems.empty()) {
    // The entry names the destination itself.
    const std::string parent = parentPath(dest_);
    if (Status st = makeDirAll(parent, 0755)) {
      Debug("创建父目录失败 %s: %v", parent, *st);
      return wrap("failed to create parent directory", *st);
    }
    fd = ::open(dest_.c_str(), kFlags, mode);
  } else {
    const std::span<const std::string_view> parentElems(elems.data(), elems.size() - 1);
    const std::string key = joinElements(parentElems);
    int dir = -1;
    if (cachedDir_.valid() && cachedKey_ && *cachedKey_ == key) {
      dir = cachedDir_.get();
    } else {
      std::optional<WalkError> failed;
      Result<int> opened = openDirs(entry, parentElems, 0755, false, failed);
      if (failed) {
        if (failed->refusal) return failed->error;
        const std::string parent = parentPath(target);
        Debug("创建父目录失败 %s: %v", parent, failed->error);
        return wrap("failed to create parent directory", failed->error);
      }
      dir = *opened;
      if (!parentElems.empty()) cachedKey_ = key;
    }
    fd = ::openat(dir, std::string(elems.back()).c_str(), kFlags, mode);
  }
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return refusal(entry, format("%s is a symbolic link", target));
    Error e = osError("open", target, err);
    Debug("创建文件失败 %s: %v", target, e);
    return Error(format("failed to create file %s: ", target), e);
  }
  UniqueFd file(fd);
  // A FIFO or a device already at the target opens like a file; it receives nothing.
  struct stat st {};
  const bool statted = ::fstat(fd, &st) == 0;
  if (!statted || !S_ISREG(st.st_mode)) {
    Error e = statted ? Error(format("open %s: not a regular file", target))
                      : osError("fstat", target, errno);
    Debug("创建文件失败 %s: %v", target, e);
    return Error(format("failed to create file %s: ", target), e);
  }
  out_ = std::move(file);
  outPath_ = target;
  outOffset_ = 0;
  outSparseSize_ = entry.SparseSize;
  buffered_ = 0;
  return std::nullopt;
}

Status Extractor::makeSymlink(const TarEntry& entry, const std::string& target,
                              const std::vector<std::string_view>& elems) {
  if (elems.empty()) {
    // Replacing the destination by a link would redirect every later entry.
    return refusal(entry, "a symbolic link cannot replace the destination directory");
  }
  // The link may replace a directory that is held or cached; resolve afresh from here on.
  cachedDir_.reset();
  cachedKey_.reset();
  const std::span<const std::string_view> parentElems(elems.data(), elems.size() - 1);
  std::optional<WalkError> failed;
  Result<int> dir = openDirs(entry, parentElems, 0755, false, failed);
  if (failed) {
    if (failed->refusal) return failed->error;
    const std::string parent = parentPath(target);
    Debug("创建符号链接父目录失败 %s: %v", parent, failed->error);
    return wrap("failed to create parent directory for symlink", failed->error);
  }
  const std::string leaf(elems.back());
  // What is there goes: a file, a link or an empty directory; a failure shows in symlinkat.
  if (::unlinkat(*dir, leaf.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM)) {
    ::unlinkat(*dir, leaf.c_str(), AT_REMOVEDIR);
  }
  if (::symlinkat(entry.Linkname.c_str(), *dir, leaf.c_str()) != 0) {
    Error e(format("symlink %s %s: %s", entry.Linkname, target, std::strerror(errno)));
    Debug("创建符号链接失败 %s -> %s: %v", target, entry.Linkname, e);
    return Error(format("failed to create symlink %s -> %s: ", target, entry.Linkname), e);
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
  out_.reset();
  ++fileCount_;
  return std::nullopt;
}

Error Extractor::readFailure(const Error& reason) {
  if (out_.valid()) {
    // Inside a file's content: what arrived stays on disk.
    [[maybe_unused]] Status ignored = flush();
    return writeFailure(reason);
  }
  Debug("读取 tar 条目失败: %v", reason);
  return wrap("failed to read tar header", reason);
}

}  // namespace

std::optional<std::string> relativePath(const std::string& base, const std::string& target) {
  const std::string b = cleanPath(base), t = cleanPath(target);
  if (b == t) return ".";
  if ((b[0] == '/') != (t[0] == '/')) return std::nullopt;
  std::vector<std::string_view> be = b == "." ? std::vector<std::string_view>{} : splitElements(b);
  std::vector<std::string_view> te = t == "." ? std::vector<std::string_view>{} : splitElements(t);
  std::size_t i = 0;
  while (i < be.size() && i < te.size() && be[i] == te[i]) ++i;
  std::string out;
  for (std::size_t k = i; k < be.size(); ++k) {
    if (be[k] == "..") return std::nullopt;  // cannot climb back down through an unknown name
    out += out.empty() ? ".." : "/..";
  }
  for (std::size_t k = i; k < te.size(); ++k) {
    if (!out.empty()) out += '/';
    out += te[k];
  }
  return out.empty() ? "." : out;
}

Status extractTar(ByteSource& source, const std::string& destDir, const Options& options) {
  Extractor extractor(destDir, options);
  TarReader reader(extractor);
  const Status cut = source.PushTo(reader);
  if (!reader.ended() && !reader.failure()) reader.Finish(cut);
  if (const auto& failure = reader.failure()) {
    if (failure->fromVisitor) return failure->error;
    return extractor.readFailure(failure->error);
  }
  Debug("解压完成，共 %d 个文件", extractor.fileCount());
  return std::nullopt;
}

}  // namespace kitbag::archiver
