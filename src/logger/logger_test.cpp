/*
 * Checks the text the logger writes and when it may be coloured. The logging tests put a capture
 * on standard output, log, then take the captured text and compare it, so the capture has to be in
 * place before the first log call. Most lines carry a time that changes from run to run and are
 * matched by pattern or by fragment; the writer is handed a fixed time, so its line is compared
 * whole.
 */
#include "logger/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "logger/default.h"
#include "logger/writers.h"
#include "testing/fd_capture.h"

namespace kitbag::logger {
namespace {

const std::string kStamp = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})";

TEST(Logger, LineFormatWithoutColour) {
  Logger log("%Y-%m-%dT%H:%M:%S", LogLevelInfo);
  testing::FdCapture cap(STDOUT_FILENO);
  log.Info("Dependency check disabled");
  log.Warn("镜像 %s 保存到 %s 成功", "a:1", "/b/c.tar");
  log.Info("100%% done %d", 3);
  const std::string out = cap.take();
  // The whole capture has to match, so a colour sequence or an extra line fails the test.
  std::regex want("Info  \\| " + kStamp + " \\| Dependency check disabled\n" + "Warn  \\| " +
                  kStamp + " \\| 镜像 a:1 保存到 /b/c.tar 成功\n" + "Info  \\| " + kStamp +
                  " \\| 100% done 3\n");
  EXPECT_TRUE(std::regex_match(out, want)) << out;
}

TEST(Logger, LevelsSelectWriters) {
  struct Case {
    std::optional<LogLevel> level;
    bool debug, info, warn;
  };
  // With no level set, the constructor's LogLevelInfo stands and hides Debug; 6 silences all three
  // calls.
  const Case cases[] = {
      {std::nullopt, false, true, true},    {LogLevelDebug, true, true, true},
      {LogLevelInfo, false, true, true},    {LogLevelWarn, false, false, true},
      {LogLevelError, false, false, false}, {6, false, false, false},
  };
  for (const auto& c : cases) {
    Logger log("%Y", LogLevelInfo);
    if (c.level) log.SetLogLevel(*c.level);
    testing::FdCapture cap(STDOUT_FILENO);
    log.Debug("d");
    log.Info("i");
    log.Warn("w");
    const std::string out = cap.take();
    // The bar and the newline are part of the search, so a letter inside a level name cannot
    // match.
    EXPECT_EQ(out.find("| d\n") != std::string::npos, c.debug) << out;
    EXPECT_EQ(log.debugEnabled(), c.debug);
    EXPECT_EQ(out.find("| i\n") != std::string::npos, c.info) << out;
    EXPECT_EQ(out.find("| w\n") != std::string::npos, c.warn) << out;
  }
}

TEST(Logger, DefaultLoggerForwards) {
  testing::FdCapture cap(STDOUT_FILENO);
  Debug("hidden");
  Info("shown %s", "x");
  SetLogLevel(LogLevelDebug);
  Debug("now %v", Error("visible"));
  // The free functions share one level, which would otherwise stay at debug for later tests.
  SetLogLevel(LogLevelInfo);
  const std::string out = cap.take();
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_NE(out.find("Info  | "), std::string::npos);
  EXPECT_NE(out.find("| shown x\n"), std::string::npos);
  EXPECT_NE(out.find("Debug | "), std::string::npos);
  EXPECT_NE(out.find("| now visible\n"), std::string::npos);
}

TEST(Writers, MessagesReachTheTerminalEscapedAndThePrefixKeepsItsColour) {
  const std::string prefix = "\x1b[37mDebug \x1b[0m";
  // Unsafe bytes are escaped one by one: U+202E becomes three escapes, and the newline becomes
  // \x0a, which keeps the entry on one line.
  const FmtArg values[] = {toFmtArg("f\x1b]0;PWNED\x07\x1b[2J"), toFmtArg("目录\n名"),
                           toFmtArg("kube\u202Egpj.exe caf\xe9")};
  testing::FdCapture cap(STDOUT_FILENO);
  normalLogger(prefix, "2025-10-21T14:03:09", "解压文件: %s %s %s", values);
  EXPECT_EQ(cap.take(), prefix +
                            "| 2025-10-21T14:03:09 | 解压文件: f\\x1b]0;PWNED\\x07\\x1b[2J "
                            "目录\\x0a名 kube\\xe2\\x80\\xaegpj.exe caf\\xe9\n");
}

TEST(Colour, DecisionTable) {
  struct Case {
    const char* noColor;
    const char* term;
    bool tty;
    bool want;
  };
  // An empty noColor counts as unset, and a null term does not rule colour out.
  const Case cases[] = {
      {nullptr, "xterm", true, true}, {"", "xterm", true, true},
      {"1", "xterm", true, false},    {nullptr, "dumb", true, false},
      {nullptr, nullptr, true, true}, {nullptr, "xterm", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colourWanted(c.noColor, c.term, c.tty), c.want)
        << (c.noColor ? c.noColor : "(unset)") << " " << (c.term ? c.term : "(unset)");
  }
}

}  // namespace
}  // namespace kitbag::logger
