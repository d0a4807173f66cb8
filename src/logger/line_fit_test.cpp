// Widths are held against utf8proc's tables and against what a real terminal draws.
#include "logger/line_fit.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "core/terminal_text.h"
#include "testing/programs.h"
#include "testing/terminal_pane.h"

namespace kitbag::logger {
namespace {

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
      // Wide emoji and symbols that a home-made table missed.
      {"\U0001F680go", 3, "\U0001F680g"},
      {"\u2705\u231Bx", 4, "\u2705\u231B"},
      {"\u2705\u231Bx", 3, "\u2705"},
      {"\U00017000\U000187F7ab", 5, "\U00017000\U000187F7a"},
      {"a\u200Bb", 2, "a\u200Bb"},  // a zero-width space takes no column
      // A spacing combining mark takes a column of its own, as a terminal draws it.
      {"\u0915\u093E\u0915\u093E", 3, "\u0915\u093E\u0915"},
      {"\u0915\u093E\u0915\u093E", 4, "\u0915\u093E\u0915\u093E"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitColumns(c.text, c.columns), c.want) << c.text;
    EXPECT_LE(columnsOf(fitColumns(c.text, c.columns)), c.columns) << c.text;
  }
}

TEST(ElideMiddle, KeepsBothEnds) {
  struct Case {
    std::string text;
    int columns;
    std::string want;
  };
  const Case cases[] = {
      {"docker.io/longhornio/csi-node-driver-registrar:v2.14.0-20250826", 43,
       "docker.io/longhornio/…trar:v2.14.0-20250826"},
      {"short", 5, "short"},  // what fits stays whole
      {"shorter", 6, "sho…er"},
      {"abc", 1, "…"},
      {"abc", 0, ""},
      {"文档文档/说明.txt", 8, "文档…txt"},  // never half a wide character
      {"abcde\u0301fgh", 6, "abc…gh"},       // the combining mark goes with its base
      {"abcdefge\u0301h", 5, "ab…e\u0301h"},
      {"a\x1b[2Jbcdefgh", 5, "a\\…gh"},  // made terminal-safe as fitColumns makes it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(elideMiddle(c.text, c.columns), c.want) << c.text;
    EXPECT_LE(columnsOf(elideMiddle(c.text, c.columns)), std::max(c.columns, 0)) << c.text;
  }
}

// Our columns are utf8proc's for every code point that is shown as it is, in every general
// category, except the spacing combining marks, which terminals draw one column wide where
// utf8proc counts none.
TEST(ColumnsOf, MatchesUtf8procInEveryCategory) {
  struct Tally {
    int checked = 0, wrong = 0;
    char32_t firstWrong = 0;
  };
  std::map<std::string, Tally> byCategory;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // no UTF-8 for surrogates
    std::string bytes;
    char buf[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp),
                                        reinterpret_cast<utf8proc_uint8_t*>(buf));
    bytes.assign(buf, static_cast<std::size_t>(n));
    const int ours = columnsOf(bytes);
    // What would drive the terminal shows as its escape, one column a character.
    const std::string safe = terminalText(bytes);
    const auto c = static_cast<utf8proc_int32_t>(cp);
    const int spacingMark = utf8proc_category(c) == UTF8PROC_CATEGORY_MC ? 1 : 0;
    const int want = safe == bytes ? std::max(utf8proc_charwidth(c), spacingMark)
                                   : static_cast<int>(safe.size());
    Tally& t = byCategory[utf8proc_category_string(c)];
    ++t.checked;
    if (ours != want && t.wrong++ == 0) t.firstWrong = cp;
  }
  for (const auto& [category, t] : byCategory) {
    EXPECT_EQ(t.wrong, 0) << category << ": " << t.wrong << " of " << t.checked
                          << " differ, the first U+" << std::hex << std::uppercase
                          << static_cast<std::uint32_t>(t.firstWrong);
  }
  // The categories that matter are all there: marks, wide letters and symbols, format
  // characters, controls.
  for (const char* category : {"Mn", "Mc", "Me", "Lo", "So", "Cf", "Cc", "Zs", "Cn", "Co"}) {
    EXPECT_GT(byCategory[category].checked, 0) << category;
  }
}

// The columns we count are the columns a real terminal moves its cursor by.
TEST(ColumnsOf, MatchesWhatATerminalDraws) {
  KITBAG_NEED_PROGRAMS(testing::missingPrograms({"tmux"}));
  testing::TerminalPane pane(200, 4);
  const std::string samples[] = {
      "kube/bin/kubelet",
      "\u0915\u093E\u0915\u093E",              // Devanagari vowel signs (Mc)
      "\u0B95\u0BBE\u0B95\u0BCA\u0B95\u0BCC",  // Tamil vowel signs (Mc)
      "\u0D15\u0D3E\u0D15\u0D4A",              // Malayalam vowel signs (Mc)
      "\U00011000\U00011002",                  // Brahmi (Mc)
      "\u1B05\u1B35",                          // Balinese (Mc)
      "e\u0301te\u0308",                       // nonspacing marks (Mn)
      "文档/说明.txt",
      "a\u200Bb",
  };
  for (const std::string& text : samples) {
    const std::string drawn = "\r\x1b[K" + text;
    ASSERT_EQ(write(pane.terminal(), drawn.data(), drawn.size()),
              static_cast<ssize_t>(drawn.size()));
    EXPECT_EQ(pane.cursorColumn(), columnsOf(text)) << text;
  }
}

}  // namespace
}  // namespace kitbag::logger
