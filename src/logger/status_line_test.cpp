#include "logger/status_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <thread>

#include "core/cancellable_write.h"
#include "core/context.h"
#include "core/forced_exit.h"
#include "core/terminal_text.h"
#include "core/unique_fd.h"
#include "logger/default.h"
#include "testing/blocked_call.h"
#include "testing/fd_capture.h"
#include "testing/programs.h"
#include "testing/pseudo_terminal.h"
#include "testing/temp_dir.h"
#include "testing/terminal_pane.h"
#include "testing/wait.h"

namespace kitbag::logger {
namespace {

using Pty = testing::PseudoTerminal;

TEST(StatusLine, DrawsInPlaceCutToTheWidth) {
  Pty pty(20);
  {
    StatusLine line(pty.terminal(), pty.terminal(), "xterm", nullptr);
    ASSERT_TRUE(line.active());
    line.show("[1/39]", " quay.io/k0sproject/coredns:1.12.2  pulling");
    EXPECT_EQ(pty.take(), "\r\x1b[32m[1/39]\x1b[0m quay.io/k0sp\x1b[K");
    // The width is read again for every draw; the 19 columns drawn last now take two rows.
    pty.resize(12);
    line.show("ab", "cdefghijklmnop");
    EXPECT_EQ(pty.take(), "\r\x1b[K\x1b[A\x1b[K\r\x1b[32mab\x1b[0mcdefghijk\x1b[K");
  }
  EXPECT_EQ(pty.take(), "\r\x1b[K") << "the line is erased when it goes";
}

TEST(StatusLine, NoColourUnderNoColor) {
  Pty pty(40);
  StatusLine line(pty.terminal(), pty.terminal(), "xterm", "1");
  line.show("k8s-bin.tar", "  1 MiB");
  EXPECT_EQ(pty.take(), "\rk8s-bin.tar  1 MiB\x1b[K");
}

TEST(StatusLine, HiddenAroundOtherOutput) {
  Pty pty(40);
  StatusLine line(pty.terminal(), pty.terminal(), "xterm", "1");
  {
    const StatusLine::Hidden hidden;  // nothing drawn yet: nothing to erase or redraw
  }
  EXPECT_EQ(pty.take(), "");
  line.show("a", "b");
  pty.take();
  {
    const StatusLine::Hidden outer;
    EXPECT_EQ(pty.take(), "\r\x1b[K");
    const StatusLine::Hidden inner;
    line.show("c", "d");  // kept for later while hidden
    EXPECT_EQ(pty.take(), "");
  }
  EXPECT_EQ(pty.take(), "\rcd\x1b[K");
}

TEST(StatusLine, LogLinesStartOnACleanLine) {
  Pty pty(40);
  StatusLine line(pty.terminal(), pty.terminal(), "xterm", "1");
  line.show("row", " 1");
  pty.take();
  // The logger writes to standard output; here that is the same terminal.
  const int saved = dup(STDOUT_FILENO);
  dup2(pty.terminal(), STDOUT_FILENO);
  Info("hello");
  dup2(saved, STDOUT_FILENO);
  close(saved);
  const std::string out = pty.take();
  ASSERT_TRUE(out.starts_with("\r\x1b[K")) << out;
  EXPECT_NE(out.find(" | hello\n\rrow 1\x1b[K"), std::string::npos) << out;
}

TEST(StatusLine, SilentWhereNoOperatorWatches) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  UniqueFd socketEnd(pair[0]), socketPeer(pair[1]);
  Pty pty(40);
  struct Case {
    const char* what;
    int fd;
    int logFd;
    const char* term;
  };
  const Case cases[] = {
      {"the line's descriptor a pipe", writeEnd.get(), pty.terminal(), "xterm"},
      {"TERM=dumb", pty.terminal(), pty.terminal(), "dumb"},
      // A reader of the log (tee) would copy it onto the terminal behind the line's back.
      {"the log into a pipe", pty.terminal(), writeEnd.get(), "xterm"},
      {"the log into a socket", pty.terminal(), socketEnd.get(), "xterm"},
  };
  for (const Case& c : cases) {
    {
      StatusLine line(c.fd, c.logFd, c.term, nullptr);
      EXPECT_FALSE(line.active()) << c.what;
      EXPECT_FALSE(line.due()) << c.what;
      line.show("a", "b");
      const StatusLine::Hidden hidden;
    }
    char buf[16];
    EXPECT_EQ(read(readEnd.get(), buf, sizeof buf), -1) << c.what;
    EXPECT_EQ(pty.take(), "") << c.what;
  }
}

// The log into a file or the null device is where the line helps most: nothing copies it back.
TEST(StatusLine, DrawnBesideALogInAFile) {
  Pty pty(40);
  const testing::TempDir dir;
  UniqueFd file(::open((dir.path() + "/log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  for (const int logFd : {file.get(), null.get()}) {
    {
      StatusLine line(pty.terminal(), logFd, "xterm", "1");
      EXPECT_TRUE(line.active());
      line.show("a", "b");
    }
    EXPECT_EQ(pty.take(), "\rab\x1b[K\r\x1b[K");
  }
}

// The moving parts (the lead, and the step and times after the reference) stay; the reference
// gives up its middle.
TEST(StatusLine, ElidesTheMiddleOfTheElasticPart) {
  Pty pty(40);
  StatusLine line(pty.terminal(), pty.terminal(), "xterm", "1");
  line.show("[19/39]", " ", "docker.io/longhornio/csi-node-driver-registrar:v2.14.0-20250826",
            "  pulling  0:42");
  EXPECT_EQ(pty.take(), "\r[19/39] docker.i…0250826  pulling  0:42\x1b[K");
  // A name at the end, as the binaries' line has it.
  line.show("k8s-bin.tar", "  1 MiB  ", "kube/bin/very-long-file-name-of-the-archive");
  EXPECT_EQ(pty.take(), "\rk8s-bin.tar  1 MiB  kube/bin/…e-archive\x1b[K");
  // Too narrow for even the fixed parts: the elastic part goes, the rest is cut from the right
  // (after the two rows the 39 columns drawn last take now are erased).
  pty.resize(20);
  line.show("[19/39]", " ", "docker.io/x:1", "  pulling  0:42  (total 6:05)");
  EXPECT_EQ(pty.take(), "\r\x1b[K\x1b[A\x1b[K\r[19/39]   pulling\x1b[K");
}

// An elastic field (the binaries line's entry name) gives up its middle down to eight columns,
// its ends still telling something; one column fewer and it goes as a whole, before any field
// that is kept longer.
TEST(StatusLine, AnElasticFieldShrinksToEightColumnsThenGoes) {
  struct Case {
    unsigned short columns;  // the line takes one column fewer
    std::string want;
  };
  // "k8s-bin.tar  312 MiB  " takes 22 columns, so the name gets what is left of the budget.
  const Case cases[] = {
      {40, "\rk8s-bin.tar  312 MiB  kube/bin…ong-name\x1b[K"},
      {31, "\rk8s-bin.tar  312 MiB  kube…ame\x1b[K"},
      {30, "\rk8s-bin.tar  312 MiB\x1b[K"},
      {20, "\r312 MiB\x1b[K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    Pty pty(c.columns);
    StatusLine line(pty.terminal(), pty.terminal(), "xterm", "1");
    line.show({{"k8s-bin.tar", 4}, {"312 MiB", 6}, {"kube/bin/kubelet-long-name", 0, true}});
    EXPECT_EQ(pty.take(), c.want);
  }
}

// When the terminal narrows, it re-wraps the line drawn last over several rows with the cursor
// on the last: every one of them is erased before anything else is written.
TEST(StatusLine, ANarrowerTerminalLeavesNoRowBehind) {
  Pty pty(40);
  StatusLine line(pty.terminal(), pty.terminal(), "xterm", "1");
  line.show("[1/39]", " ", std::string(60, 'r'), "  pulling");  // drawn 39 columns wide
  pty.take();
  pty.resize(12);  // 39 columns now take 4 rows
  line.show("[1/39]", " ", "r", "  pulling");
  EXPECT_EQ(pty.take(), "\r\x1b[K\x1b[A\x1b[K\x1b[A\x1b[K\x1b[A\x1b[K\r[1/39]   pu\x1b[K");
  pty.resize(6);  // the 11 columns drawn last take 2 rows: a log line comes after both erased
  {
    const StatusLine::Hidden hidden;
    EXPECT_EQ(pty.take(), "\r\x1b[K\x1b[A\x1b[K");
  }
  pty.resize(40);  // wider: one row, as before
  {
    const StatusLine::Hidden hidden;
    EXPECT_EQ(pty.take(), "\r[1/39\x1b[K\r\x1b[K");
  }
}

// A second interrupt ends kitbag from the signal watcher's thread: the line goes and one line
// says why, so the shell's prompt does not land on the line.
TEST(StatusLineDeathTest, ErasedByAForcedExit) {
  Pty pty(40);
  EXPECT_EXIT(
      {
        StatusLine line(pty.terminal(), pty.terminal(), "xterm", "1");
        line.show("[3/39]", " quay.io/k0sproject/coredns:1.12.2");
        std::thread([] { forcedExit(); }).join();
      },
      ::testing::ExitedWithCode(1), "^Error: interrupted\n$");
  EXPECT_EQ(pty.take(), "\r[3/39] quay.io/k0sproject/coredns:1.12.\x1b[K\r\x1b[K");
}

// Memory that runs out ends kitbag through the new-handler, with the line taken off as well.
TEST(StatusLineDeathTest, ErasedWhenMemoryRunsOut) {
  Pty pty(40);
  EXPECT_EXIT(
      {
        StatusLine line(pty.terminal(), pty.terminal(), "xterm", "1");
        line.show("[3/39]", " quay.io/k0sproject/coredns:1.12.2");
        std::set_new_handler(outOfMemory);
        std::get_new_handler()();
      },
      ::testing::ExitedWithCode(1), "^Error: out of memory\n$");
  EXPECT_EQ(pty.take(), "\r[3/39] quay.io/k0sproject/coredns:1.12.\x1b[K\r\x1b[K");
}

// A forced end erases the line from the signal watcher's thread while the work thread goes on
// drawing it: no draw may follow the erase, or the line would stand after the report.
TEST(StatusLineDeathTest, NothingIsDrawnAfterAForcedEndErasedTheLine) {
  Pty pty(40);
  EXPECT_EXIT(
      {
        StatusLine line(pty.terminal(), pty.terminal(), "xterm", "1");
        std::atomic<bool> drawing{false};
        std::atomic<bool> erased{false};
        std::thread work([&] {
          // Nothing reads the terminal until the end: the draws are bounded to fit its queue.
          for (int before = 0; before < 500 && !erased; ++before) {
            line.show("[3/39]", " checking");
            if (!drawing.exchange(true)) drawing.notify_one();
          }
          erased.wait(false);
          for (int after = 0; after < 100; ++after) line.show("[3/39]", " pulling");
        });
        drawing.wait(false);
        std::thread([] { StatusLine::eraseForGood(); }).join();
        erased = true;
        erased.notify_one();
        work.join();
        writeWithoutWaiting(STDERR_FILENO, "Error: interrupted\n");
        _exit(1);
      },
      ::testing::ExitedWithCode(1), "^Error: interrupted\n$");
  const std::string out = pty.take();
  EXPECT_TRUE(out.ends_with("\r[3/39] checking\x1b[K\r\x1b[K")) << out.substr(out.size() - 80);
  EXPECT_EQ(out.find("pulling"), std::string::npos);
}

// The same race held open: a draw that has passed its check is held up in its write by a
// terminal that has stopped reading, and a forced end comes meanwhile. Once the terminal reads
// again, the draw goes out first and the erase after it, since the forced end waits for the
// line's lock (here for longer than kitbag's own bound, so that the test does not race it).
TEST(StatusLineDeathTest, AForcedEndErasesAfterADrawThatHadTheTerminal) {
  Pty pty(40);
  EXPECT_EXIT(
      {
        StatusLine line(pty.terminal(), pty.terminal(), "xterm", "1");
        line.show("[3/39]", " checking");
        pty.fill();
        std::atomic<pid_t> drawer{0};
        std::atomic<pid_t> eraser{0};
        std::atomic<bool> erased{false};
        std::thread work([&] {
          drawer = gettid();
          line.show("[3/39]", " pulling");
        });
        const bool held = testing::waitUntil([&] {
          const std::optional<testing::BlockedCall> call = testing::blockedCall(drawer);
          return drawer != 0 && call && call->number == SYS_write &&
                 call->first == static_cast<std::uintptr_t>(pty.terminal());
        });
        std::thread forcedEnd([&] {
          eraser = gettid();
          StatusLine::eraseForGood(std::chrono::seconds(30));
          erased = true;
        });
        // The forced end waits for the lock, or (without it) has erased already.
        testing::waitUntil(
            [&] { return erased || (eraser != 0 && testing::waitsOnFutex(eraser)); });
        std::string out = pty.take();
        work.join();
        forcedEnd.join();
        out += pty.take();
        constexpr std::string_view kDrawThenErase = "\r[3/39] pulling\x1b[K\r\x1b[K";
        std::string report = "Error: interrupted\n";
        if (!held) {
          report = "the draw was never held up in its write\n";
        } else if (!out.ends_with(kDrawThenErase)) {
          report = "the line ends with " +
                   terminalText(out.substr(out.size() > 40 ? out.size() - 40 : 0)) + "\n";
        }
        writeWithoutWaiting(STDERR_FILENO, report);
        _exit(1);
      },
      ::testing::ExitedWithCode(1), "^Error: interrupted\n$");
}

// A draw held up by a terminal that has stopped reading holds the line: a forced end does not
// wait for it, and kitbag still ends at once.
TEST(StatusLineDeathTest, AForcedEndDoesNotWaitForAStalledTerminal) {
  Pty pty(40);
  pty.fill();
  EXPECT_EXIT(
      {
        alarm(20);  // a forced end that waits for the draw ends by SIGALRM instead
        StatusLine line(pty.terminal(), pty.terminal(), "xterm", "1");
        std::atomic<bool> drawing{false};
        std::thread([&] {
          drawing = true;
          drawing.notify_one();
          line.show("[3/39]", " pulling");
        }).detach();
        drawing.wait(false);
        std::thread([] { forcedExit(); }).join();
      },
      ::testing::ExitedWithCode(1), "^Error: interrupted\n$");
}

TEST(StatusLine, RedrawsAtMostTenTimesASecond) {
  Pty pty(40);
  StatusLine line(pty.terminal(), pty.terminal(), "xterm", nullptr);
  EXPECT_TRUE(line.due());
  line.show("a", "b");
  EXPECT_FALSE(line.due());
}

// A name of spacing combining marks on an 80-column terminal: the line takes one row, and the
// erase leaves the screen empty.
TEST(StatusLine, ANameOfSpacingMarksTakesOneRowOnARealTerminal) {
  KITBAG_NEED_PROGRAMS(testing::missingPrograms({"tmux"}));
  testing::TerminalPane pane(80, 6);
  std::string name;
  for (int i = 0; i < 120; ++i) name += "\u0915\u093E";
  {
    StatusLine line(pane.terminal(), pane.terminal(), "xterm", "1");
    line.show({{"k8s-bin.tar", 4}, {"1 MiB", 6}, {name, 0, true}});
    const std::vector<std::string> rows = pane.screen();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_TRUE(rows[0].starts_with("k8s-bin.tar  1 MiB  ")) << rows[0];
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i], "") << i;
    EXPECT_EQ(pane.cursorColumn(), 79);
  }
  for (const std::string& row : pane.screen()) EXPECT_EQ(row, "");
}

// A terminal that has stopped taking output (scroll lock, a stalled connection) does not hold
// up a cancelled run: the line gives up on it, as the log does.
TEST(StatusLine, AStalledTerminalDoesNotHoldUpACancelledRun) {
  Pty pty(40);
  pty.fill();
  Context ctx;
  const WriteCancellation writes(ctx);
  StatusLine line(pty.terminal(), pty.terminal(), "xterm", nullptr);
  std::atomic<bool> done{false}, released{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.cancel();
    // A draw that never gives up is let go after 10 s by reading the terminal, so the test ends.
    for (int i = 0; i < 1000 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 1000 && !done; ++i) {
      released = true;
      pty.take();
    }
  });
  line.show("row", " 1");
  done = true;
  canceller.join();
  EXPECT_FALSE(released) << "the draw waited for the terminal after the cancellation";
}

}  // namespace
}  // namespace kitbag::logger
