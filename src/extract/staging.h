// A download whose digest is pinned is unpacked into a staging directory of its own beside the
// destination, on the same file system, and put in place only once the digest matched: a run
// that fails (a mismatch, a cut, a failed write, an interrupt) leaves the destination as it was.
// The staging directory is held open and locked for as long as its run lives, so the one a
// killed run left is told from a live one by the kernel (its lock is free), and the next run
// removes it. Putting in place is one rename, or else the tree merge (tree_merge.h).
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "core/unique_fd.h"

namespace kitbag::extract {

class StagingDir {
 public:
  // Makes the staging directory for `destDir` (mode 0700, a name no other run can take, beside
  // the directory `destDir` resolves to, or inside it when it is a mount point of its own) and
  // removes those that dead runs left there.
  static Result<std::unique_ptr<StagingDir>> create(const std::string& destDir);
  // Removes the directory and what it holds, unless it was put in place.
  ~StagingDir();
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;

  // The held directory the entries are created beneath.
  int fd() const { return dir_.get(); }
  const std::string& path() const { return path_; }

  // Puts what the directory holds in place: by one rename when the destination is absent or
  // empty, else entry by entry (directories merged, files and links replaced by rename). Every
  // entry is checked against what is in its way first, by the extraction's rules (a directory
  // is never replaced by a file, nothing is followed through a link), so a conflict moves
  // nothing.
  Status putInPlace();

 private:
  StagingDir(std::string dest, UniqueFd parent, std::string name, UniqueFd dir, bool inside);

  std::string dest_;  // the destination, resolved
  UniqueFd parent_;   // the directory holding the staging directory
  std::string name_;  // the staging directory's name in it
  UniqueFd dir_;      // the staging directory, locked
  bool inside_;       // held inside the destination (a mount point), not beside it
  std::string path_;  // for messages
  bool placed_ = false;
};

}  // namespace kitbag::extract
