#include "logger/status_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/cancellable_write.h"
#include "core/context.h"
#include "core/unique_fd.h"
#include "logger/default.h"
#include "testing/fd_capture.h"

namespace kitbag::logger {
namespace {

// A pseudo-terminal of a given width; what is written to its terminal side is read back
// from the other side byte for byte.
class Pty {
 public:
  explicit Pty(unsigned short columns) {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) ADD_FAILURE() << "openpty";
    master_.reset(master);
    slave_.reset(slave);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
  }
  int terminal() const { return slave_.get(); }
  void resize(unsigned short columns) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    ioctl(master_.get(), TIOCSWINSZ, &size);
  }
  // Fills the terminal's output queue, as a terminal that has stopped reading it would leave it,
  // through a descriptor of its own that does not block. The queue moves on to the other side
  // in the background, so the filling goes on until a round of single bytes finds no room.
  void fill() {
    UniqueFd writer(::open(ptsname(master_.get()), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(writer.valid());
    const std::string chunk(4096, 'x');
    for (int round = 0; round < 100; ++round) {
      bool took = false;
      for (std::size_t size : {chunk.size(), std::size_t{1}}) {
        for (int i = 0; i < 10000 && write(writer.get(), chunk.data(), size) > 0; ++i) took = true;
      }
      if (!took) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the terminal never filled";
  }
  // Everything written so far (waits at most 200 ms for the first byte).
  std::string take() {
    std::string out;
    pollfd p{master_.get(), POLLIN, 0};
    int wait = 200;
    char buf[4096];
    while (poll(&p, 1, wait) == 1) {
      const ssize_t n = read(master_.get(), buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      wait = 20;
    }
    return out;
  }

 private:
  UniqueFd master_, slave_;
};

TEST(StatusLine, DrawsInPlaceCutToTheWidth) {
  Pty pty(20);
  {
    StatusLine line(pty.terminal(), "xterm", nullptr);
    ASSERT_TRUE(line.active());
    line.show("[1/39]", " quay.io/k0sproject/coredns:1.12.2  pulling");
    EXPECT_EQ(pty.take(), "\r\x1b[32m[1/39]\x1b[0m quay.io/k0sp\x1b[K");
    // The width is read again for every draw.
    pty.resize(12);
    line.show("ab", "cdefghijklmnop");
    EXPECT_EQ(pty.take(), "\r\x1b[32mab\x1b[0mcdefghijk\x1b[K");
  }
  EXPECT_EQ(pty.take(), "\r\x1b[K") << "the line is erased when it goes";
}

TEST(StatusLine, NoColourUnderNoColor) {
  Pty pty(40);
  StatusLine line(pty.terminal(), "xterm", "1");
  line.show("k8s-bin.tar", "  1 MiB");
  EXPECT_EQ(pty.take(), "\rk8s-bin.tar  1 MiB\x1b[K");
}

TEST(StatusLine, HiddenAroundOtherOutput) {
  Pty pty(40);
  StatusLine line(pty.terminal(), "xterm", "1");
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
  StatusLine line(pty.terminal(), "xterm", "1");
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
  Pty pty(40);
  struct Case {
    int fd;
    const char* term;
  };
  for (const Case& c : {Case{writeEnd.get(), "xterm"}, Case{pty.terminal(), "dumb"}}) {
    {
      StatusLine line(c.fd, c.term, nullptr);
      EXPECT_FALSE(line.active());
      EXPECT_FALSE(line.due());
      line.show("a", "b");
      const StatusLine::Hidden hidden;
    }
    char buf[16];
    EXPECT_EQ(read(readEnd.get(), buf, sizeof buf), -1);
    EXPECT_EQ(pty.take(), "");
  }
}

TEST(StatusLine, RedrawsAtMostTenTimesASecond) {
  Pty pty(40);
  StatusLine line(pty.terminal(), "xterm", nullptr);
  EXPECT_TRUE(line.due());
  line.show("a", "b");
  EXPECT_FALSE(line.due());
}

TEST(FitColumns, EscapesAndCuts) {
  struct Case {
    std::string text;
    int columns;
    std::string want;
  };
  const Case cases[] = {
      {"kube/bin/kubelet", 8, "kube/bin"},
      {"文档/说明.txt", 5, "文档/"},  // wide characters count two
      {"文档", 3, "文"},              // never half a wide character
      {"e\u0301te", 2, "e\u0301t"},   // a combining mark takes no column
      // Shown as the log shows them: no escape sequence reaches the terminal,
      {"a\x1b[2Jb", 10, "a\\x1b[2Jb"},
      // nor a cursor movement,
      {"a\rb\nc\td", 20, "a\\x0db\\x0ac\\x09d"},
      // nor a C1 control,
      {"x\xc2\x9by", 10, "x\\xc2\\x9by"},
      // nor a reordering of the text,
      {"ab\u202Ecd", 20, "ab\\xe2\\x80\\xaecd"},
      // nor invalid UTF-8; an escape is cut like any other text.
      {"\xff\xfe"
       "ok\xe6\x96",
       12, "\\xff\\xfeok\\x"},
      {"", 5, ""},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitColumns(c.text, c.columns), c.want) << c.text;
    EXPECT_LE(columnsOf(fitColumns(c.text, c.columns)), c.columns) << c.text;
  }
}

// A terminal that has stopped taking output (scroll lock, a stalled connection) does not hold
// up a cancelled run: the line gives up on it, as the log does.
TEST(StatusLine, AStalledTerminalDoesNotHoldUpACancelledRun) {
  Pty pty(40);
  pty.fill();
  Context ctx;
  const WriteCancellation writes(ctx);
  StatusLine line(pty.terminal(), "xterm", nullptr);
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
