#include "core/context.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include "core/signal_watcher.h"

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

TEST(SignalWatcher, FirstSignalCancelsAndProcessSurvives) {
  Context ctx;
  {
    SignalWatcher watcher(ctx);
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_TRUE(readable(ctx.cancelFd(), 5000));
    EXPECT_TRUE(ctx.cancelled());
    ASSERT_EQ(kill(getpid(), SIGINT), 0);  // a second signal changes nothing
  }
}

}  // namespace
}  // namespace kitbag
