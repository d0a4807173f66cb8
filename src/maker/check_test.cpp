// The dependency check over stand-in wget, tar and docker programs on a temporary search path:
// the order of the probes, the first failure ending the check, its Chinese prefix and cause,
// and the one Warn line when docker is there but `docker info` exits non-zero.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "maker/maker.h"
#include "testing/cancel_from_thread.h"
#include "testing/fd_capture.h"
#include "testing/probe_standins.h"

namespace kitbag::maker {
namespace {

using testing::awaitFifo;
using testing::CancelFromThread;
using testing::FdCapture;
using testing::ProbeStandIns;

TEST(DependencyCheck, Table) {
  constexpr int kMissing = 1000;        // the stand-in is not installed
  constexpr int kNotExecutable = 1001;  // installed without execute permission
  struct Case {
    const char* name;
    int wget, tar, docker;
    bool cancelled;
    std::string want;   // empty on success
    std::string cause;  // the wrapped failure's own text
    std::string calls;
    bool warns = false;  // the Warn line about the daemon, naming the stand-in docker
  };
  const std::string all = "wget --version\ntar --version\ndocker info\n";
  const Case cases[] = {
      {"all present", 0, 0, 0, false, "", "", all},
      {"wget missing", kMissing, 0, 0, false,
       "wget 命令未找到: exec: \"wget\": executable file not found in $PATH",
       "exec: \"wget\": executable file not found in $PATH", ""},
      {"wget failing", 4, 0, 0, false, "wget 命令未找到: exit status 4", "exit status 4",
       "wget --version\n"},
      {"tar failing", 0, 2, 0, false, "tar 命令未找到: exit status 2", "exit status 2",
       "wget --version\ntar --version\n"},
      {"tar missing", 0, kMissing, 0, false,
       "tar 命令未找到: exec: \"tar\": executable file not found in $PATH",
       "exec: \"tar\": executable file not found in $PATH", "wget --version\n"},
      {"daemon unreachable", 0, 0, 1, false, "docker 命令未找到: exit status 1", "exit status 1",
       all, true},
      {"docker info exits 125", 0, 0, 125, false, "docker 命令未找到: exit status 125",
       "exit status 125", all, true},
      {"docker not executable", 0, 0, kNotExecutable, false, "", "",
       "wget --version\ntar --version\n"},
      {"docker missing", 0, 0, kMissing, false,
       "docker 命令未找到: exec: \"docker\": executable file not found in $PATH",
       "exec: \"docker\": executable file not found in $PATH", "wget --version\ntar --version\n"},
      {"already cancelled", 0, 0, 0, true, "wget 命令未找到: context canceled", "context canceled",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeStandIns tools;
    ASSERT_FALSE(tools.dir().empty());
    if (c.wget != kMissing) tools.add("wget", c.wget);
    if (c.tar != kMissing) tools.add("tar", c.tar);
    if (c.docker != kMissing) tools.add("docker", c.docker == kNotExecutable ? 0 : c.docker);
    const std::string docker = tools.dir() + "/bin/docker";
    if (c.docker == kNotExecutable) {
      ASSERT_EQ(chmod(docker.c_str(), 0644), 0);
    }
    Context ctx;
    if (c.cancelled) ctx.cancel();

    FdCapture out(STDOUT_FILENO);
    FdCapture err(STDERR_FILENO);
    Status st = NewMaker().DependencyCheck(ctx);
    const std::string shownErr = err.take();
    const std::string shown = out.take();

    if (c.docker == kNotExecutable) {
      // Found but not startable: the system's reason, and no word about a daemon.
      ASSERT_TRUE(st.has_value());
      EXPECT_EQ(st->text(), "docker 命令未找到: exec " + docker + ": Permission denied");
    } else if (c.want.empty()) {
      EXPECT_FALSE(st.has_value()) << st->text();
    } else {
      ASSERT_TRUE(st.has_value());
      EXPECT_EQ(st->text(), c.want);
      ASSERT_NE(st->cause(), nullptr);
      EXPECT_EQ(st->cause()->text(), c.cause);
    }
    EXPECT_EQ(tools.calls(), c.calls);
    // The probes' output never appears; a log line only when docker ran and exited non-zero.
    if (!c.warns) {
      EXPECT_EQ(shown, "");
    } else {
      // One line: "Warn  | 2025-10-21T14:03:09 | " and the message.
      ASSERT_TRUE(shown.starts_with("Warn  | ")) << shown;
      EXPECT_EQ(shown.substr(shown.find(" | ", 8) + 3),
                "在 " + docker + " 找到了 docker，但 docker info 失败: " + c.cause +
                    "，Docker 守护进程可能已停止或无法连接 (检查 DOCKER_HOST 和套接字的权限)\n");
    }
    EXPECT_EQ(shownErr, "");
  }
}

TEST(DependencyCheck, ProbeKilledOnCancellation) {
  ProbeStandIns tools;
  ASSERT_FALSE(tools.dir().empty());
  tools.add("wget", 0);
  tools.add("tar", 0);
  ASSERT_TRUE(tools.addHanging("docker"));
  Context ctx;
  CancelFromThread canceller(ctx, [&] { awaitFifo(tools.startedFifo()); });
  FdCapture out(STDOUT_FILENO);
  Status st = NewMaker().DependencyCheck(ctx);
  canceller.join();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->text(), "docker 命令未找到: signal: killed");
  // Killed, not refused by a daemon: nothing to say about one.
  EXPECT_EQ(out.take(), "");
}

}  // namespace
}  // namespace kitbag::maker
