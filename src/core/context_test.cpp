#include "core/context.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "core/running_child.h"
#include "core/signal_watcher.h"
#include "core/unique_fd.h"

namespace kitbag {
namespace {

bool readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1;
}

TEST(Context, CancelWakesPollersAndCallbacks) {
  Context ctx;
  EXPECT_FALSE(ctx.cancelled());
  EXPECT_FALSE(readable(ctx.cancelFd(), 0));
  int calls = 0;
  std::stop_callback cb(ctx.token(), [&] { ++calls; });
  ctx.cancel();
  ctx.cancel();
  EXPECT_TRUE(ctx.cancelled());
  EXPECT_TRUE(readable(ctx.cancelFd(), 0));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(canceledError().text(), "context canceled");
}

TEST(Context, TheHeartbeatBelongsToTheThreadThatSetIt) {
  // A wait on a helper thread must not draw the display the working thread draws.
  Context ctx;
  int beats = 0;
  ScopedHeartbeat heartbeat(
      ctx, [&] { ++beats; }, std::chrono::milliseconds(250));
  int elsewhereTimeout = 0;
  std::thread helper([&] {
    elsewhereTimeout = ctx.heartbeatTimeout();
    ctx.beat();
  });
  helper.join();
  EXPECT_EQ(elsewhereTimeout, -1);
  EXPECT_EQ(beats, 0);
  EXPECT_EQ(ctx.heartbeatTimeout(), 250);
  ctx.beat();
  EXPECT_EQ(beats, 1);
}

TEST(SignalWatcher, FirstSignalCancelsAndProcessSurvives) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Context ctx;
    {
      SignalWatcher watcher(ctx);
      EXPECT_FALSE(watcher.first().has_value());
      ASSERT_EQ(kill(getpid(), sig), 0);
      EXPECT_TRUE(readable(ctx.cancelFd(), 5000));
      EXPECT_TRUE(ctx.cancelled());
      // Which signal, and who sent it: this process, as this user.
      const std::optional<ReceivedSignal> first = watcher.first();
      ASSERT_TRUE(first.has_value());
      EXPECT_EQ(first->signal, sig);
      EXPECT_EQ(first->pid, getpid());
      EXPECT_EQ(first->uid, getuid());
    }
  }
}

// The lowest descriptor number that is free now.
int lowestFreeFd() {
  const int fd = dup(STDIN_FILENO);
  if (fd >= 0) close(fd);
  return fd;
}

bool signalBlocked(int sig) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, sig) == 1;
}

// Under a descriptor limit each says which descriptor it could not make, and a watcher that
// could not start leaves the signal mask and the descriptors as it found them. In a child: the
// limit stays there.
TEST(ContextDeathTest, DescriptorLimitIsReportedNotFatal) {
  EXPECT_EXIT(
      {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t unlimited = limit.rlim_cur;
        // Room for `more` descriptors above the lowest free one (and none between it and a
        // descriptor already open above it).
        const auto setLimit = [&](rlim_t value) {
          limit.rlim_cur = value;
          if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
        };
        const auto allow = [&](int more) {
          setLimit(unlimited);
          setLimit(static_cast<rlim_t>(lowestFreeFd() + more));
        };
        const auto expect = [](const Status& failure, const char* text, int code) {
          if (!failure || failure->text() != text) {
            std::fprintf(stderr, "got [%s], want [%s]\n",
                         failure ? failure->text().c_str() : "no failure", text);
            std::fflush(stderr);
            _exit(code);
          }
        };
        allow(0);
        {
          Context ctx;
          expect(ctx.failure(),
                 "failed to create the cancellation context: eventfd: Too many open files", 2);
        }
        allow(1);
        Context ctx;
        if (ctx.failure()) _exit(3);
        setLimit(unlimited);
        const int free = lowestFreeFd();
        allow(0);
        {
          SignalWatcher watcher(ctx);
          expect(watcher.failure(),
                 "failed to start the signal watcher: signalfd: Too many open files", 4);
        }
        if (signalBlocked(SIGINT)) _exit(5);
        allow(1);
        {
          SignalWatcher watcher(ctx);
          expect(watcher.failure(),
                 "failed to start the signal watcher: eventfd: Too many open files", 6);
        }
        setLimit(unlimited);
        if (signalBlocked(SIGINT) || lowestFreeFd() != free) _exit(7);
        {
          SignalWatcher watcher(ctx);
          if (watcher.failure()) _exit(8);
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Dead: gone, or a zombie that nobody has reaped yet.
bool dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && line.compare(close + 1, 3, " Z ") == 0;
}

TEST(SignalWatcherDeathTest, SecondSignalKillsTheRunningChildAndExits) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  EXPECT_EXIT(
      {
        const pid_t child = fork();
        if (child == 0) {
          for (;;) pause();
        }
        [[maybe_unused]] ssize_t n = write(writeEnd.get(), &child, sizeof child);
        RunningChild running(child);
        Context ctx;
        SignalWatcher watcher(ctx);
        kill(getpid(), SIGTERM);
        if (!readable(ctx.cancelFd(), 5000)) _exit(2);
        kill(getpid(), SIGINT);
        // Stands for work that does not notice the cancellation; the second signal ends it.
        poll(nullptr, 0, 10000);
        _exit(3);
      },
      ::testing::ExitedWithCode(1), "");
  writeEnd.reset();
  pid_t child = -1;
  ASSERT_EQ(read(readEnd.get(), &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ASSERT_GT(child, 0);
  bool gone = false;
  for (int i = 0; i < 100 && !(gone = dead(child)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!gone) kill(child, SIGKILL);
  EXPECT_TRUE(gone) << "the registered child outlived the forced end";
}

}  // namespace
}  // namespace kitbag
