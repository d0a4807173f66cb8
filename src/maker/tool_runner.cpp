// The child inherits kitbag's working directory, environment and process group (so a
// terminal interrupt reaches it too) but not its blocked signals: kitbag blocks SIGINT and
// SIGTERM for its signal watcher, and the child must still react to them. The wait polls a
// pidfd beside the context's descriptor; the pid stays unreaped until the end, so the kill on
// cancellation can never hit a recycled pid.
#include "maker/tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/fs.h"
#include "core/unique_fd.h"
#include "maker/program_lookup.h"

extern char** environ;

namespace kitbag::maker {
namespace {

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttr() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_;
};

// Standard streams on the null device, default mask and dispositions for the signals kitbag
// blocks; no process-group flag, so the child stays in ours.
Status prepare(FileActions& actions, SpawnAttr& attr) {
  if (!actions.ok() || !attr.ok()) return Error("posix_spawn: cannot set up the child");
  posix_spawn_file_actions_t* fa = actions.get();
  if (posix_spawn_file_actions_addopen(fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
    return Error("posix_spawn: cannot redirect the standard streams");
  }
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  const short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (posix_spawnattr_setsigmask(attr.get(), &empty) != 0 ||
      posix_spawnattr_setsigdefault(attr.get(), &defaults) != 0 ||
      posix_spawnattr_setflags(attr.get(), flags) != 0) {
    return Error("posix_spawn: cannot set the child's signals");
  }
  return std::nullopt;
}

Status describeExit(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return Error("signal: " + signalName(WTERMSIG(status)));
  return Error("unexpected wait status " + std::to_string(status));
}

Status reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error(std::string("wait: ") + std::strerror(errno));
  }
  return describeExit(status);
}

// Waits for the child or the cancellation, whichever comes first.
Status waitFor(const Context& ctx, pid_t pid) {
  UniqueFd pidFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (pidFd.get() < 0) {
    const int err = errno;
    // Without a pidfd the child cannot be watched safely; stop it rather than leave it behind.
    kill(pid, SIGKILL);
    reap(pid);
    return Error(std::string("pidfd_open: ") + std::strerror(err));
  }
  pollfd fds[2] = {{pidFd.get(), POLLIN, 0}, {ctx.cancelFd(), POLLIN, 0}};
  while (true) {
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0 || ctx.cancelled()) {
      // Not reaped yet, so the pid (and the pidfd) still name our child.
      syscall(SYS_pidfd_send_signal, pidFd.get(), SIGKILL, nullptr, 0);
      break;
    }
  }
  return reap(pid);
}

}  // namespace

std::string signalName(int signal) {
  const char* description = sigdescr_np(signal);
  if (description == nullptr) return "signal " + std::to_string(signal);
  std::string name(description);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

Status runTool(const Context& ctx, std::string_view name, std::span<const std::string> args) {
  if (ctx.cancelled()) return canceledError();
  const char* searchPath = std::getenv("PATH");
  Result<std::string> path =
      lookPath(name, searchPath ? std::optional<std::string_view>(searchPath) : std::nullopt);
  if (!path) return path.error();

  FileActions actions;
  SpawnAttr attr;
  if (Status st = prepare(actions, attr)) return st;

  const std::string argv0(name);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(argv0.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int err = posix_spawn(&pid, path->c_str(), actions.get(), attr.get(), argv.data(), environ);
  if (err != 0) return osError("exec", *path, err);
  return waitFor(ctx, pid);
}

}  // namespace kitbag::maker
