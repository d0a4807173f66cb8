#include "cmd/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/programs.h"
#include "testing/pseudo_terminal.h"
#include "testing/terminal_pane.h"

namespace kitbag::cmd {
namespace {

TEST(Progress, Durations) {
  const std::pair<long, const char*> cases[] = {
      {0, "0:00"},       {42, "0:42"},      {365, "6:05"}, {3599, "59:59"},
      {3600, "1:00:00"}, {3723, "1:02:03"}, {-5, "0:00"},  {360000, "100:00:00"},
  };
  for (const auto& [secs, want] : cases) {
    EXPECT_EQ(clockDuration(std::chrono::seconds(secs)), want) << secs;
  }
}

TEST(Progress, Bytes) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {10 * 1024, "10 KiB"},
      {312LL << 20, "312 MiB"},
      {98LL << 20, "98 MiB"},
      {(1LL << 30) + (1LL << 28), "1.2 GiB"},  // 1.25 rounds to even
      {1023LL << 20, "1023 MiB"},
      {5LL << 40, "5.0 TiB"},
      {-1, "0 B"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(binaryBytes(n), want) << n;
}

TEST(Progress, Counts) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},        {999, "999"},      {1000, "1,000"},
      {1204, "1,204"}, {60000, "60,000"}, {1234567, "1,234,567"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(groupedCount(n), want) << n;
}

// A row shows the step it starts with at once: a row that is always pulled checks nothing.
TEST(Progress, ARowStartsInItsFirstStep) {
  const std::pair<maker::ImageStep, const char*> cases[] = {
      {maker::ImageStep::kChecking, "[21/39] r  checking  0:00  (total 0:00)"},
      {maker::ImageStep::kPulling, "[21/39] r  pulling  0:00  (total 0:00)"},
  };
  for (const auto& [first, want] : cases) {
    testing::PseudoTerminal pty(80);
    logger::StatusLine line(pty.terminal(), pty.terminal(), "xterm", "1");
    ImagesProgress progress(line, 39);
    progress.startRow(21, "r", first);
    EXPECT_EQ(pty.take(), "\r" + std::string(want) + "\x1b[K");
  }
}

// Every field set: 288 MiB of 400 MiB at 17 MiB/s, 289 files written, one entry under way.
BinariesFigures everyField() {
  return {"k8s-bin.tar",    288LL << 20, 400LL << 20,
          17.0 * (1 << 20), 289,         "kubernetes/server/bin/kube-apiserver"};
}

// The line as drawn on a terminal `columns` wide, without the carriage return and the erase.
std::string drawnAt(unsigned short columns, const BinariesFigures& figures) {
  testing::PseudoTerminal pty(columns);
  logger::StatusLine line(pty.terminal(), pty.terminal(), "xterm", "1");
  line.show(binariesFields(figures));
  std::string drawn = pty.take();
  if (drawn.starts_with("\r")) drawn.erase(0, 1);
  if (drawn.ends_with("\x1b[K")) drawn.resize(drawn.size() - 3);
  return drawn;
}

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> out;
  for (size_t from = 0; from <= line.size();) {
    const size_t at = std::min(line.find("  ", from), line.size());
    out.push_back(line.substr(from, at - from));
    from = at + 2;
  }
  return out;
}

// The line with every field set at some widths.
const std::pair<unsigned short, const char*> kWidths[] = {
    {200,
     "k8s-bin.tar  288 MiB / 400 MiB  72%  17 MiB/s  0:07 left  289 files  "
     "kubernetes/server/bin/kube-apiserver"},
    {100,
     "k8s-bin.tar  288 MiB / 400 MiB  72%  17 MiB/s  0:07 left  289 files  "
     "kubernetes/serv…kube-apiserver"},
    {60, "k8s-bin.tar  288 MiB / 400 MiB  72%  17 MiB/s  0:07 left"},
    {40, "k8s-bin.tar  288 MiB / 400 MiB  72%"},
    {25, "288 MiB / 400 MiB  72%"},
    {20, "288 MiB / 400 MiB"},
    {10, "288 MiB /"},
};

TEST(Progress, BinariesLineAtSomeWidths) {
  for (const auto& [columns, want] : kWidths) {
    EXPECT_EQ(drawnAt(columns, everyField()), want) << columns;
  }
  // Before the first entry and the first rate, without a length from the server.
  EXPECT_EQ(drawnAt(80, {"k8s-bin.tar", 5 << 20, -1, -1, 0, std::nullopt}), "k8s-bin.tar  5.0 MiB");
}

// At every width from 20 to 200 columns each field is drawn whole or not at all (the entry may
// lose its middle), the fields go in their order, and the line fits.
TEST(Progress, BinariesLineKeepsFieldsWholeAtEveryWidth) {
  const BinariesFigures figures = everyField();
  const std::vector<logger::Field> fields = binariesFields(figures);
  ASSERT_EQ(fields.size(), 7u);
  size_t before = 0;
  for (unsigned short columns = 20; columns <= 200; ++columns) {
    const std::string drawn = drawnAt(columns, figures);
    EXPECT_LE(logger::columnsOf(drawn), columns - 1) << columns;
    const std::vector<std::string> shown = splitFields(drawn);
    std::vector<bool> kept(fields.size(), false);
    size_t next = 0;
    for (const std::string& text : shown) {
      while (next < fields.size() && fields[next].text != text &&
             !(fields[next].elastic && text.find("…") != std::string::npos)) {
        ++next;
      }
      ASSERT_LT(next, fields.size()) << columns << ": \"" << text << "\" is no field of " << drawn;
      kept[next++] = true;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      for (size_t j = 0; j < fields.size(); ++j) {
        if (kept[i] && fields[j].keep > fields[i].keep) {
          EXPECT_TRUE(kept[j]) << columns << ": " << fields[j].text << " went before "
                               << fields[i].text;
        }
      }
    }
    EXPECT_GE(shown.size(), before) << columns << ": fewer fields than one column narrower";
    before = shown.size();
  }
  EXPECT_EQ(before, fields.size());
}

// The line as a terminal draws it, read back from the screen, on terminals as narrow as an
// operator's split window.
TEST(Progress, BinariesLineOnARealTerminal) {
  KITBAG_NEED_PROGRAMS(testing::missingPrograms({"tmux"}));
  for (const auto& [columns, want] : kWidths) {
    if (columns != 100 && columns != 60 && columns != 40 && columns != 25) continue;
    testing::TerminalPane pane(columns, 3);
    logger::StatusLine line(pane.terminal(), pane.terminal(), "xterm", "1");
    line.show(binariesFields(everyField()));
    const std::vector<std::string> rows = pane.screen();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], want) << columns;
    EXPECT_EQ(rows[1], "") << columns;
  }
}

}  // namespace
}  // namespace kitbag::cmd
