// The dependency check over stand-in wget, tar and docker programs on a temporary search path:
// the order of the probes, the first failure ending the check, its Chinese prefix and cause.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "maker/maker.h"
#include "testing/cancel_from_thread.h"
#include "testing/fd_capture.h"
#include "testing/files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace kitbag::maker {
namespace {

using testing::awaitFifo;
using testing::CancelFromThread;
using testing::FdCapture;
using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

// A stand-in that records "NAME ARGS" and prints on both streams before exiting with `status`;
// a negative status makes it announce itself on the FIFO "started" and sleep until killed.
void standIn(const std::string& dir, const std::string& name, int status) {
  std::string script = "#!/bin/sh\necho \"" + name + " $*\" >> '" + dir + "/calls'\n" +
                       "echo 'output of " + name + "'\necho 'errors of " + name + "' >&2\n";
  if (status < 0) {
    script += "echo up > '" + dir + "/started'\nexec /bin/sleep 60\n";
  } else {
    script += "exit " + std::to_string(status) + "\n";
  }
  writeFile(dir + "/bin/" + name, script, 0755);
}

TEST(DependencyCheck, Table) {
  constexpr int kMissing = 1000;  // the stand-in is not installed
  struct Case {
    const char* name;
    int wget, tar, docker;
    bool cancelled;
    std::string want;   // empty on success
    std::string cause;  // the wrapped failure's own text
    std::string calls;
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
       all},
      {"docker missing", 0, 0, kMissing, false,
       "docker 命令未找到: exec: \"docker\": executable file not found in $PATH",
       "exec: \"docker\": executable file not found in $PATH", "wget --version\ntar --version\n"},
      {"already cancelled", 0, 0, 0, true, "wget 命令未找到: context canceled", "context canceled",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    std::filesystem::create_directories(tmp.path() + "/bin");
    writeFile(tmp.path() + "/calls", "", 0644);
    if (c.wget != kMissing) standIn(tmp.path(), "wget", c.wget);
    if (c.tar != kMissing) standIn(tmp.path(), "tar", c.tar);
    if (c.docker != kMissing) standIn(tmp.path(), "docker", c.docker);
    ScopedEnv path("PATH", tmp.path() + "/bin");
    Context ctx;
    if (c.cancelled) ctx.cancel();

    FdCapture out(STDOUT_FILENO);
    FdCapture err(STDERR_FILENO);
    Status st = NewMaker().DependencyCheck(ctx);
    const std::string shownErr = err.take();
    const std::string shown = out.take();

    if (c.want.empty()) {
      EXPECT_FALSE(st.has_value()) << st->text();
    } else {
      ASSERT_TRUE(st.has_value());
      EXPECT_EQ(st->text(), c.want);
      ASSERT_NE(st->cause(), nullptr);
      EXPECT_EQ(st->cause()->text(), c.cause);
    }
    EXPECT_EQ(readFile(tmp.path() + "/calls"), c.calls);
    // Neither the probes' output nor any log line appears.
    EXPECT_EQ(shown, "");
    EXPECT_EQ(shownErr, "");
  }
}

TEST(DependencyCheck, ProbeKilledOnCancellation) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  std::filesystem::create_directories(tmp.path() + "/bin");
  ASSERT_EQ(mkfifo((tmp.path() + "/started").c_str(), 0600), 0);
  standIn(tmp.path(), "wget", 0);
  standIn(tmp.path(), "tar", 0);
  standIn(tmp.path(), "docker", -1);
  ScopedEnv path("PATH", tmp.path() + "/bin");
  Context ctx;
  CancelFromThread canceller(ctx, [&] { awaitFifo(tmp.path() + "/started"); });
  Status st = NewMaker().DependencyCheck(ctx);
  canceller.join();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->text(), "docker 命令未找到: signal: killed");
}

}  // namespace
}  // namespace kitbag::maker
