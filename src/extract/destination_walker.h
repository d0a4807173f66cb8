// The race-free walk beneath the destination. The destination is opened once and held; each
// entry's path is resolved beneath that handle one element at a time with O_NOFOLLOW, creating
// missing directories on the way, so a symbolic link planted by an earlier entry (or by anyone
// else) is never followed and nothing outside the destination is created or written, even when
// the tree changes during extraction. The directory walked to last (a file's parent or a
// directory entry) stays open for the entries that follow it, as most entries share their
// parent; whether files made in it need a checked close is asked of its file system once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"
#include "core/unique_fd.h"
#include "extract/file_closer.h"
#include "tar/tar_reader.h"

namespace kitbag::extract {

// The error that refuses `entry` for leading outside the destination, `why` saying how.
Error refusal(const tar::TarEntry& entry, std::string_view why);

// How resolving a path beneath the destination ended: at a directory, at an existing link to a
// directory that a directory entry leaves alone, at a containment refusal, or at a failure of
// the operating system.
struct DirWalk {
  enum class End { kDirectory, kLinkToDirectory, kRefused, kFailed };
  End end;
  int fd = -1;  // kDirectory: the directory, borrowed from the walker, which holds it
  std::optional<Error> error;  // kRefused and kFailed

  static DirWalk directory(int fd) { return {End::kDirectory, fd, std::nullopt}; }
  static DirWalk linkToDirectory() { return {End::kLinkToDirectory, -1, std::nullopt}; }
  static DirWalk refused(Error e) { return {End::kRefused, -1, std::move(e)}; }
  static DirWalk failed(Error e) { return {End::kFailed, -1, std::move(e)}; }
};

// Whether the last element of a walk may be a symbolic link to a directory (a directory entry
// over one), or must be a directory itself.
enum class LastElement { kDirectory, kMayLinkToDirectory };

class DestinationWalker {
 public:
  // Walks beneath `dest`, a clean path, or beneath `into` instead when it is a directory held
  // open (a staging directory); `closer` makes room when descriptors run out.
  DestinationWalker(std::string dest, int into, FileCloser& closer)
      : dest_(std::move(dest)), into_(into), closer_(closer) {}

  const std::string& dest() const { return dest_; }
  // Whether a directory held open stands in for the destination.
  bool intoHeld() const { return into_ >= 0; }

  // The directory of `elems` beneath the destination, created with `mode` where missing.
  // Follows no symbolic link; the last element may be one only as `last` allows.
  DirWalk openDirs(const tar::TarEntry& entry, std::span<const std::string_view> elems, mode_t mode,
                   LastElement last);
  // The parent directory of a file or link entry, the one walked to last when it is that.
  DirWalk openParent(const tar::TarEntry& entry, std::span<const std::string_view> parentElems);
  // Lets go of the directory walked to last, which a link entry may replace.
  void forgetLast();
  // Whether a file made beneath `dir`, a directory this walk gave, needs a checked close.
  bool closeChecked(int dir);

 private:
  // The held destination, created with `mode` (and parents) when missing.
  Result<int> root(mode_t mode);
  // One step of openDirs: `elems[i]` beneath `dir`, created when missing; the directory it
  // opens is the caller's, or else how the walk ends there.
  std::variant<UniqueFd, DirWalk> openStep(const tar::TarEntry& entry, int dir,
                                           std::span<const std::string_view> elems, std::size_t i,
                                           mode_t mode, LastElement last);
  std::string displayPath(std::span<const std::string_view> elems) const;

  const std::string dest_;
  const int into_;  // the directory written instead of dest_, or -1
  FileCloser& closer_;
  UniqueFd root_;
  // The directory walked to last, and its path beneath the destination.
  std::optional<std::string> lastKey_;
  UniqueFd lastDir_;
  // Whether the files of the destination and of the last directory need a checked close, asked
  // of their file systems once each.
  std::optional<bool> rootCloseChecked_;
  std::optional<bool> lastCloseChecked_;
};

}  // namespace kitbag::extract
