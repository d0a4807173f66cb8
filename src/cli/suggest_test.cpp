/*
 * Feeds words to suggestCommands against four registered commands. "maek" is two edits from "make"
 * and matches, "k" is three away and yields nothing, and "hlp" shows that help is left out even at
 * one edit.
 */
#include "cli/suggest.h"

#include <gtest/gtest.h>

namespace kitbag::cli {
namespace {

TEST(Suggest, CloseNamesAndPrefixesIgnoringCase) {
  Command root("kitbag", "", "");
  for (const char* n : {"make", "install", "help", "completion"}) {
    root.addCommand(std::make_unique<Command>(n, "", ""));
  }
  struct Case {
    const char* word;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"mak", {"make"}},       {"MAKE", {"make"}}, {"maek", {"make"}}, {"inst", {"install"}},
      {"instal", {"install"}}, {"hlp", {}},        {"xyzzy", {}},      {"comp", {"completion"}},
      {"ma", {"make"}},        {"k", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(suggestCommands(root, c.word), c.want) << c.word;
}

}  // namespace
}  // namespace kitbag::cli
