// The tool runner's outcomes: exit statuses, signal names, cancellation before and during the
// run, start failures, the exact argument list, and what the child inherits or does not.
#include "maker/tool_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <thread>

#include "core/unique_fd.h"
#include "testing/cancel_from_thread.h"
#include "testing/fd_capture.h"
#include "testing/files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace kitbag::maker {
namespace {

using testing::awaitFifo;
using testing::CancelFromThread;
using testing::FdCapture;
using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::waitUntil;
using testing::writeFile;

// Folds a Status into one string: an empty Status, which means success, becomes "", so a table's
// `want` column can hold both success and failure texts.
std::string outcome(const Status& st) { return st ? st->text() : std::string(); }

// No watch is given here. After `-c` and the script, the shell binds the next argument to `$0` and
// those after it to `$1` and up, which is how the tests below hand paths to their scripts.
Status runShell(const Context& ctx, const std::vector<std::string>& args) {
  return runTool(ctx, "sh", args);
}

TEST(RunTool, ExitStatus) {
  struct Case {
    std::string script;
    std::string want;
  };
  const Case cases[] = {
      {"exit 0", ""},
      {"exit 1", "exit status 1"},
      {"exit 3", "exit status 3"},
      {"exit 255", "exit status 255"},
      {"true", ""},
      {"false", "exit status 1"},
  };
  Context ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(outcome(runShell(ctx, {"-c", c.script})), c.want);
  }
}

// Blocks and ignores SIGINT and SIGTERM in the test, as kitbag blocks them for its watcher;
// the child must still get default handling and an empty mask.
class SignalsOffInParent {
 public:
  // An ignored disposition and a blocked mask both survive exec, so a child started without a
  // reset of the two would inherit them.
  SignalsOffInParent() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &savedMask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &savedInt_);
    sigaction(SIGTERM, &ignore, &savedTerm_);
  }
  ~SignalsOffInParent() {
    sigaction(SIGINT, &savedInt_, nullptr);
    sigaction(SIGTERM, &savedTerm_, nullptr);
    // SIG_SETMASK puts the whole saved mask back, so a signal that was already blocked before the
    // test stays blocked.
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
  }

 private:
  sigset_t savedMask_;
  struct sigaction savedInt_ {
  }, savedTerm_{};
};

TEST(RunTool, EndedBySignal) {
  struct Case {
    const char* signal;
    std::string want;
  };
  const Case cases[] = {
      {"INT", "signal: interrupt"},
      {"TERM", "signal: terminated"},
      {"KILL", "signal: killed"},
      {"HUP", "signal: hangup"},
      {"USR1", "signal: user defined signal 1"},
  };
  // Covers every case of the loop, though only INT and TERM are affected by it. If the child
  // inherited the ignored INT, its `kill -INT $$` would do nothing and the outcome would be "exit
  // status 7".
  SignalsOffInParent off;
  Context ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    // The shell signals itself; surviving the signal ends with status 7 instead.
    EXPECT_EQ(outcome(runShell(ctx, {"-c", std::string("kill -") + c.signal + " $$; exit 7"})),
              c.want);
  }
}

// Checks the bare names, without the "signal: " that runTool's text puts in front.
TEST(SignalName, LowerCaseNames) {
  struct Case {
    int signal;
    std::string want;
  };
  const Case cases[] = {{SIGINT, "interrupt"},
                        {SIGTERM, "terminated"},
                        {SIGKILL, "killed"},
                        {SIGSEGV, "segmentation fault"},
                        {SIGPIPE, "broken pipe"}};
  for (const Case& c : cases) EXPECT_EQ(signalName(c.signal), c.want);
}

TEST(RunTool, NotStartedWhenAlreadyCancelled) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const std::string marker = tmp.path() + "/ran";
  Context ctx;
  ctx.cancel();
  // The marker path arrives as `$0`, so a shell that did start would leave the file behind.
  EXPECT_EQ(outcome(runShell(ctx, {"-c", "touch \"$0\"", marker})), "context canceled");
  EXPECT_FALSE(std::filesystem::exists(marker));
  // A program that cannot be found is not even looked for.
  EXPECT_EQ(outcome(runTool(ctx, "kitbag-no-such-tool", {})), "context canceled");
}

TEST(RunTool, KilledPromptlyWhenCancelledWhileRunning) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const std::string fifo = tmp.path() + "/started";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Context ctx;
  // Written by the canceller's thread and read only after its join, which orders the two accesses
  // without a lock.
  pid_t childPid = -1;
  // Cancels once the child has announced its pid through the FIFO (at most 10 s of waiting).
  CancelFromThread canceller(ctx, [&] { childPid = std::atoi(awaitFifo(fifo).c_str()); });
  const auto start = std::chrono::steady_clock::now();
  // `exec` turns the shell into `sleep` under the same pid, so the announced pid is the very
  // process to be killed and no grandchild is left sleeping. Opening the FIFO for writing blocks
  // until it has a reader, so the announcement is not lost.
  Status st = runShell(ctx, {"-c", "echo $$ > \"$0\"; exec sleep 60", fifo});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  canceller.join();
  EXPECT_EQ(outcome(st), "signal: killed");
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  // Must stop the test here: atoi gives 0 for an empty text, and kill with pid 0 addresses our own
  // process group, so the check below would say nothing about the child.
  ASSERT_GT(childPid, 0);
  // Reaped by the runner: the pid no longer names a process of ours.
  EXPECT_NE(kill(childPid, 0), 0);
}

// Records what the child holds on descriptor 3 each time it is shown the child.
class HeldFileWatch final : public ChildWatch {
 public:
  // Borrows the descriptor: the caller keeps it open for as long as the watch is in use.
  explicit HeldFileWatch(int wake) : wake_(wake) {}
  int wakeFd() const override { return wake_; }
  // Empties the pipe first, since a byte left in it would keep the descriptor readable and ask for
  // another look. The loop ends when read finds nothing more, which needs a non-blocking
  // descriptor; a blocking one would hang here.
  void look(pid_t child) override {
    char drained[16];
    while (read(wake_, drained, sizeof drained) > 0) {
    }
    // With the error code, an unreadable link yields an empty path instead of an exception, so a
    // child already gone shows up as "" in `seen`.
    std::error_code ec;
    seen.push_back(
        std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/fd/3", ec).string());
    // Counted after the entry is stored, so a thread that sees the count knows the look is
    // recorded. Other threads poll this counter and leave `seen` alone until the run is over.
    looks.fetch_add(1);
  }
  std::vector<std::string> seen;
  std::atomic<int> looks{0};

 private:
  int wake_;
};

TEST(RunTool, ShowsTheChildToItsWatchWhenWokenAndBeforeTheKill) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const std::string fifo = tmp.path() + "/started";
  const std::string held = tmp.path() + "/held";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int wake[2];
  ASSERT_EQ(pipe2(wake, O_NONBLOCK | O_CLOEXEC), 0);
  const UniqueFd wakeRead(wake[0]);
  const UniqueFd wakeWrite(wake[1]);
  HeldFileWatch watch(wakeRead.get());
  Context ctx;
  // The order fixes the number of looks: the child announces itself, one byte wakes the watch, and
  // the cancellation waits until that look is counted. Cancelling earlier could merge the
  // wake-up's look with the one before the kill.
  CancelFromThread canceller(ctx, [&] {
    awaitFifo(fifo);
    ASSERT_EQ(write(wakeWrite.get(), "x", 1), 1);
    EXPECT_TRUE(waitUntil([&] { return watch.looks.load() >= 1; }));
  });
  // `$0` is the FIFO and `$1` the held file. Descriptor 3 is opened before the announcement and
  // stays open across `exec sleep`, so both looks find it.
  const Status st = runTool(
      ctx, "sh", {{"-c", "exec 3>\"$1\"; echo up > \"$0\"; exec sleep 60", fifo, held}}, &watch);
  canceller.join();
  EXPECT_EQ(outcome(st), "signal: killed");
  // Once for the wake-up, once more just before the kill, each time with the child alive.
  EXPECT_EQ(watch.seen, (std::vector<std::string>{held, held}));
}

TEST(RunTool, HeartbeatWhileTheProgramRuns) {
  Context ctx;
  int beats = 0;
  const auto self = std::this_thread::get_id();
  bool onWorkingThread = true;
  ctx.setHeartbeat(
      [&] {
        // Once false it stays false, so a single beat on another thread is enough to fail the
        // check.
        onWorkingThread = onWorkingThread && std::this_thread::get_id() == self;
        ++beats;
      },
      std::chrono::milliseconds(20));
  EXPECT_EQ(outcome(runShell(ctx, {"-c", "sleep 0.3"})), "");
  // A run of 300 ms has room for about 15 beats of 20 ms; asking for 3 leaves a slow machine
  // plenty of margin.
  EXPECT_GE(beats, 3);
  EXPECT_TRUE(onWorkingThread);

  // A cancellation during a beat still ends the program at once.
  beats = 0;
  ctx.setHeartbeat(
      [&] {
        if (++beats == 3) ctx.cancel();
      },
      std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(runShell(ctx, {"-c", "exec sleep 60"})), "signal: killed");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The third beat cancels, and an exact count shows that no beat follows the cancellation.
  EXPECT_EQ(beats, 3);
}

TEST(RunTool, StartFailures) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const std::string bin = tmp.path() + "/bin";
  std::filesystem::create_directories(bin);
  // Has no execute bit at all, so exec is refused even to root. The expected text names the full
  // path: the file counts as found and fails at the start, unlike "missing".
  writeFile(bin + "/plain", "#!/bin/sh\nexit 0\n", 0644);
  writeFile(bin + "/junk", std::string("\x7f\x01junk\n", 7), 0755);
  // Only this directory is searched, so no program installed on the machine can answer to these
  // names.
  ScopedEnv path("PATH", bin);
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "exec " + bin + "/plain: Permission denied"},
      {"junk", "exec " + bin + "/junk: Exec format error"},
      {"missing", "exec: \"missing\": executable file not found in $PATH"},
  };
  Context ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(runTool(ctx, c.name, {})), c.want);
  }
}

TEST(RunTool, FoundOnlyRelativeIsRefused) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const std::string marker = tmp.path() + "/ran";
  // A redirection, not a program: with PATH "." the script would find no `touch`, and the
  // check below could not fail.
  writeFile(tmp.path() + "/tool", "#!/bin/sh\n: > ran\n", 0755);
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  // Declared outside the block so that PATH and the working directory, both process-wide, are
  // restored before anything is checked.
  Status st;
  {
    ScopedEnv path("PATH", std::string("."));
    Context ctx;
    st = runTool(ctx, "tool", {});
  }
  std::filesystem::current_path(saved);
  EXPECT_EQ(outcome(st),
            "exec: \"tool\": cannot run executable found relative to current directory");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunTool, UnsetSearchPathFindsNothing) {
  // Unset, not empty. execvp would fall back to a default path here and find `sh`; the runner must
  // not.
  ScopedEnv path("PATH", std::nullopt);
  Context ctx;
  EXPECT_EQ(outcome(runTool(ctx, "sh", {})), "exec: \"sh\": executable file not found in $PATH");
}

TEST(RunTool, ArgumentsPassedExactly) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const std::string out = tmp.path() + "/args";
  // `$0` is the output file and `"$@"` everything after it. printf repeats its format for each
  // argument, so "a b", "*" and "" are written as `a b|*||`; any splitting or expansion on the way
  // would change that text.
  const std::vector<std::string> args = {"-c",    "printf '%s|' \"$@\" > \"$0\"",
                                         out,     "a b",
                                         "*",     "",
                                         "$HOME", "'q'",
                                         "\"d\"", "--x=1",
                                         "~",     "a;b",
                                         "`id`",  "\\n"};
  Context ctx;
  ASSERT_EQ(outcome(runShell(ctx, args)), "");
  std::string want;
  // Starts at 3 to skip `-c`, the script and the output path, which are not part of `"$@"`.
  for (size_t i = 3; i < args.size(); ++i) want += args[i] + "|";
  EXPECT_EQ(readFile(out), want);
}

TEST(RunTool, InheritsEnvironmentWorkingDirectoryAndProcessGroup) {
  ScopedEnv probe("KITBAG_RUNNER_PROBE", std::string("v a l"));
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // `pwd -P` prints the path with symbolic links resolved, so the expected one is resolved too.
  const std::string realCwd = std::filesystem::canonical(cwd).string();
  struct Case {
    const char* what;
    std::string script;
    std::string arg;
  };
  // Each script is a single test against `$0`, so a mismatch ends as "exit status 1". Field 5 of
  // /proc/PID/stat is the process group.
  const Case cases[] = {
      {"environment", "[ \"$KITBAG_RUNNER_PROBE\" = \"$0\" ]", "v a l"},
      {"working directory", "[ \"$(pwd -P)\" = \"$0\" ]", realCwd},
      {"process group", "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = \"$0\" ]",
       std::to_string(getpgrp())},
  };
  Context ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(runShell(ctx, {"-c", c.script, c.arg})), "");
  }
}

TEST(RunTool, StandardStreamsOnNullDevice) {
  // The links are read through `$$`, the shell's own pid, because inside `$(...)` readlink's own
  // output is a pipe. The status tells which stream was wrong: `exit 1$n` gives 10, 11 or 12.
  Context ctx;
  // Each of the child's streams names the null device.
  EXPECT_EQ(outcome(runShell(ctx, {"-c",
                                   "for n in 0 1 2; do [ \"$(readlink /proc/$$/fd/$n)\" = "
                                   "/dev/null ] || exit 1$n; done"})),
            "");
  // Nothing the child writes reaches our standard output or error.
  FdCapture out(STDOUT_FILENO);
  FdCapture err(STDERR_FILENO);
  Status st = runShell(ctx, {"-c", "echo to-stdout; echo to-stderr >&2"});
  // Both captures are taken before the first expectation, as gtest reports failures on standard
  // output itself.
  const std::string gotErr = err.take();
  const std::string gotOut = out.take();
  EXPECT_EQ(outcome(st), "");
  EXPECT_EQ(gotOut, "");
  EXPECT_EQ(gotErr, "");
}

}  // namespace
}  // namespace kitbag::maker
