// The child inherits kitbag's working directory, environment and process group (so a
// terminal interrupt reaches it too) but not its blocked signals: kitbag blocks SIGINT,
// SIGTERM and SIGHUP for its signal watcher, and the child must still react to them. It dies
// with kitbag (a parent-death signal), so no signal that ends kitbag leaves it running. The
// wait polls a pidfd beside the context's descriptor; the pid stays unreaped until the end, so
// the kill on cancellation can never hit a recycled pid.
#include "maker/tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/fs.h"
#include "core/running_child.h"
#include "core/unique_fd.h"
#include "maker/program_lookup.h"

extern char** environ;

namespace kitbag::maker {
namespace {

// What the child needs, all prepared before the fork: between fork and exec only
// async-signal-safe calls run, since other threads of kitbag may hold locks.
struct ChildPlan {
  const char* path;
  char* const* argv;
  pid_t parent;
  int errorFd;  // close-on-exec; receives the errno value of a failed start
};

[[noreturn]] void failChild(const ChildPlan& plan, int err) {
  [[maybe_unused]] ssize_t n = write(plan.errorFd, &err, sizeof err);
  _exit(127);
}

[[noreturn]] void startChild(const ChildPlan& plan) {
  // Killed when kitbag ends, however it ends. The signal follows the thread that forked: the
  // thread of work, which lives as long as the process. A parent that died before this line
  // is seen as a changed parent pid.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failChild(plan, errno);
  if (getppid() != plan.parent) _exit(127);
  // Standard streams on the null device; 0, 1 and 2 are open in kitbag, so each open lands
  // above them and is moved into place.
  for (const int target : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const int fd = open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (fd < 0) failChild(plan, errno);
    if (fd != target) {
      if (dup2(fd, target) < 0) failChild(plan, errno);
      close(fd);
    }
  }
  // Default handling for SIGINT and SIGTERM even if kitbag was started with them ignored (a
  // SIGHUP ignored under nohup stays ignored), and for SIGXFSZ, which kitbag ignores for
  // itself; an empty mask; kitbag's own handlers are reset by the exec.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigaction(SIGINT, &defaults, nullptr);
  sigaction(SIGTERM, &defaults, nullptr);
  sigaction(SIGXFSZ, &defaults, nullptr);
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);
  execve(plan.path, plan.argv, environ);
  failChild(plan, errno);
}

// Starts the child; returns its pid once it has exec'd, or the reason it could not.
Result<pid_t> start(const std::string& path, char* const* argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return osError("exec", path, errno);
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  const ChildPlan plan{path.c_str(), argv, getpid(), writeEnd.get()};
  const pid_t pid = fork();
  if (pid < 0) return osError("exec", path, errno);
  if (pid == 0) startChild(plan);
  writeEnd.reset();
  // End of file: the exec closed the pipe. Otherwise the child's errno value.
  int childErr = 0;
  ssize_t n;
  while ((n = read(readEnd.get(), &childErr, sizeof childErr)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof childErr)) return pid;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return osError("exec", path, childErr);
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

// Waits for the child or the cancellation, whichever comes first, beating the context's
// heartbeat meanwhile and showing the child to `watch` when its descriptor wakes the wait.
Status waitFor(const Context& ctx, pid_t pid, ChildWatch* watch) {
  UniqueFd pidFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (pidFd.get() < 0) {
    const int err = errno;
    // Without a pidfd the child cannot be watched safely; stop it rather than leave it behind.
    kill(pid, SIGKILL);
    reap(pid).ignore();  // killed just above, so how it ended tells nothing new
    return Error(std::string("pidfd_open: ") + std::strerror(err));
  }
  {
    // Registered while unreaped, so that a forced end of kitbag kills this child first.
    RunningChild running(pid);
    pollfd fds[3] = {{pidFd.get(), POLLIN, 0}, {ctx.cancelFd(), POLLIN, 0}, {-1, POLLIN, 0}};
    while (true) {
      // A negative descriptor is skipped by poll: the watch may stop waking us at any time.
      fds[2].fd = watch != nullptr ? watch->wakeFd() : -1;
      // Without a heartbeat the wait has no timeout; with one it wakes only to beat.
      const int n = poll(fds, 3, ctx.heartbeatTimeout());
      if (n == 0) {
        ctx.beat();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        kill(pid, SIGKILL);
        break;
      }
      if (fds[0].revents != 0) break;
      if (fds[1].revents != 0 || ctx.cancelled()) {
        // The last look while the child still holds what it holds. Not reaped yet, so the
        // pid (and the pidfd) still name our child.
        if (watch != nullptr) watch->look(pid);
        syscall(SYS_pidfd_send_signal, pidFd.get(), SIGKILL, nullptr, 0);
        break;
      }
      if (fds[2].revents != 0) watch->look(pid);
    }
  }
  return reap(pid);
}

}  // namespace

std::optional<int> exitStatus(const Error& failure) {
  constexpr std::string_view kHead = "exit status ";
  const std::string text = failure.text();
  if (!text.starts_with(kHead)) return std::nullopt;
  const char* first = text.data() + kHead.size();
  const char* last = text.data() + text.size();
  int code = 0;
  const auto [end, err] = std::from_chars(first, last, code);
  if (err != std::errc() || end != last || first == last) return std::nullopt;
  return code;
}

std::string signalName(int signal) {
  const char* description = sigdescr_np(signal);
  if (description == nullptr) return "signal " + std::to_string(signal);
  std::string name(description);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

Status runTool(const Context& ctx, std::string_view name, std::span<const std::string> args,
               ChildWatch* watch) {
  if (ctx.cancelled()) return canceledError();
  Result<std::string> path = lookPathInEnvironment(name);
  if (!path) return path.error();

  const std::string argv0(name);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(argv0.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Result<pid_t> pid = start(*path, argv.data());
  if (!pid) return pid.error();
  return waitFor(ctx, *pid, watch);
}

}  // namespace kitbag::maker
