// Writes to a pipe whose reader has stopped: they wait for room until the context is
// cancelled, then give up, whether the cancellation came first or while the write was blocked.
#include "core/cancellable_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "core/unique_fd.h"

namespace kitbag {
namespace {

struct Pipe {
  UniqueFd readEnd, writeEnd;
};

Pipe makePipe() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Fills the pipe to the last byte through the test's own write end.
void fill(const Pipe& p) {
  const int flags = fcntl(p.writeEnd.get(), F_GETFL);
  fcntl(p.writeEnd.get(), F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(4096, 'x');
  while (write(p.writeEnd.get(), chunk.data(), chunk.size()) > 0) {
  }
  fcntl(p.writeEnd.get(), F_SETFL, flags);
}

int queued(const Pipe& p) {
  int n = 0;
  ioctl(p.readEnd.get(), FIONREAD, &n);
  return n;
}

TEST(WriteAll, WritesEverythingWhileThereIsRoom) {
  Pipe p = makePipe();
  Context ctx;
  WriteCancellation writes(ctx);
  EXPECT_EQ(writeAll(p.writeEnd.get(), "line one\n"), 0);
  char buf[32] = {};
  EXPECT_EQ(read(p.readEnd.get(), buf, sizeof buf), 9);
  EXPECT_STREQ(buf, "line one\n");
  // Cancelled, a descriptor with room is still written: the report of the failure needs it.
  ctx.cancel();
  EXPECT_EQ(writeAll(p.writeEnd.get(), "after\n"), 0);
}

TEST(WriteAll, FullPipeGivesUpOnceCancelled) {
  struct Case {
    const char* name;
    bool fullBefore;       // the pipe is full before the write starts
    bool cancelledBefore;  // the context is cancelled before the write starts
  };
  // A write larger than the pipe blocks in the kernel with part of it written; one into a full
  // pipe waits for room before it starts.
  const Case cases[] = {
      {"cancelled, then a write into a full pipe", true, true},
      {"waiting for room, then cancelled", true, false},
      {"blocked in the kernel, then cancelled", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p = makePipe();
    const int capacity = fcntl(p.writeEnd.get(), F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    if (c.fullBefore) fill(p);
    Context ctx;
    WriteCancellation writes(ctx);
    if (c.cancelledBefore) ctx.cancel();
    std::atomic<bool> done{false};
    // Cancels once the pipe is full (at most 10 s), then gives the write 10 s to give up before
    // draining the pipe so that a write that never gives up still ends the test.
    std::thread canceller([&] {
      for (int i = 0; i < 1000 && queued(p) < capacity; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ctx.cancel();
      for (int i = 0; i < 1000 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      char buf[4096];
      while (!done && read(p.readEnd.get(), buf, sizeof buf) > 0) {
      }
    });
    const int result = writeAll(p.writeEnd.get(), std::string(4 * capacity, 'y'));
    done = true;
    canceller.join();
    EXPECT_EQ(result, ECANCELED);
  }
}

TEST(WriteAll, FailureIsTheSystemsReason) {
  UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.valid());
  EXPECT_EQ(writeAll(full.get(), "x"), ENOSPC);
}

}  // namespace
}  // namespace kitbag
