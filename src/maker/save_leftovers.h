// `docker save -o FILE` writes into a temporary file beside FILE (".tmp-" and FILE's name, or
// ".docker_temp_" for older clients, each with a random suffix) and renames it to FILE when it
// is done; some clients rename it even when the daemon's stream ended early. A save that fails
// or is killed may thus leave its temporary file, or a broken FILE. Other writers may share the
// directory (another run saving the same row), so what is removed is decided by asking the
// save's own client which file it holds, while it still runs: only that file is ever removed,
// under whichever of the two names it has at the end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/unique_fd.h"
#include "maker/tool_runner.h"

namespace kitbag::maker {

// The client's file as a failed save left it, and the room left beside it.
struct HeldFileRoom {
  std::uint64_t reached = 0;    // bytes the file had reached
  std::uint64_t available = 0;  // bytes its file system still offers an unprivileged writer
  bool full = false;            // not one block of it left for the file to grow by
};

class SaveLeftovers final : public ChildWatch {
 public:
  // Watches the directory of `archive` for files being made or written, so that the client's
  // temporary file is looked for as soon as it appears. Without a watch (no inotify instance
  // to be had) the only look is the one before a kill.
  explicit SaveLeftovers(const std::string& archive);

  int wakeFd() const override { return notify_.get(); }
  // Finds the temporary file the client holds open in the archive's directory and keeps hold
  // of it, so that its identity stays its own; once found, the watch ends.
  void look(pid_t child) override;

  // After a failed save: removes the client's file under its temporary name or, when the
  // client renamed it there, at the archive's path, and logs each removal at Debug. A file
  // that cannot be removed stays; the save's own failure is what matters to the caller.
  void removeAfterFailure() const;

  // After a failed save and before removeAfterFailure: the client's file and the room on its
  // file system, asked of the kernel through the file itself; nullopt when the file was never
  // seen. As the file is still held, blocks the client freed by removing it still count as
  // used, so the room is the room the save met.
  std::optional<HeldFileRoom> heldFileRoom() const;

 private:
  std::string dirPath_;
  std::string archiveName_;
  UniqueFd dir_;     // the archive's directory, so every lookup and removal is in that one
  UniqueFd notify_;  // inotify on the directory until the client's file is found
  UniqueFd held_;    // the client's temporary file, once found (O_PATH)
  std::string heldName_;
};

}  // namespace kitbag::maker
