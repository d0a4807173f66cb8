// Process entry: a cancellation context that the first SIGINT, SIGTERM or SIGHUP cancels, then
// the command tree over the process arguments. Exit status 0 on success, 1 on any failure.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cmd/root.h"
#include "core/cancellable_write.h"
#include "core/context.h"
#include "core/forced_exit.h"
#include "core/signal_watcher.h"
#include "logger/default.h"

namespace {

// A standard descriptor that kitbag was started without would be reused by the first one it
// opens, and log lines would be written into that. Each closed one is put on the null device.
bool openClosedStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor: this one, since the lower ones are open by now.
    if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) return false;
  }
  return true;
}

// A failure before the command tree runs: reported the way the tree reports its own.
int reportStartFailure(const kitbag::Error& err) {
  kitbag::writeAll(STDERR_FILENO, "Error: " + err.text() + "\n");
  return 1;
}

// A run that a signal cancelled fails as any step fails ("context canceled", "signal: killed"),
// which says nothing of where the signal came from; with --debug the log names it and its
// sender, so one that nobody meant to send can be traced to whoever sent it.
void logCancellation(const kitbag::SignalWatcher& watcher) {
  const std::optional<kitbag::ReceivedSignal> sig = watcher.first();
  if (!sig) return;
  const char* name = sigabbrev_np(sig->signal);
  kitbag::logger::Debug("cancelled by SIG%s from process %d (uid %d)", name ? name : "?", sig->pid,
                        sig->uid);
}

}  // namespace

int main(int argc, char** argv) {
  if (!openClosedStandardDescriptors()) return 1;
  std::set_new_handler(kitbag::outOfMemory);
  // Under a file-size limit a write past it fails with EFBIG, reported like any failed write,
  // instead of ending kitbag without a word. The programs kitbag runs get the default back.
  signal(SIGXFSZ, SIG_IGN);
  kitbag::logger::DefaultLogger();
  kitbag::Context ctx;
  if (ctx.failure()) return reportStartFailure(*ctx.failure());
  kitbag::Status result;
  {
    kitbag::SignalWatcher watcher(ctx);
    if (watcher.failure()) return reportStartFailure(*watcher.failure());
    kitbag::WriteCancellation writes(ctx);
    result = kitbag::cmd::Execute(ctx, std::vector<std::string>(argv + 1, argv + argc));
    if (result) logCancellation(watcher);
  }
  return result ? 1 : 0;
}
