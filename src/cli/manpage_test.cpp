#include "cli/manpage.h"

#include <gtest/gtest.h>

#include "cli/help.h"

namespace kitbag::cli {
namespace {

// The part of `page` from the line ".SH TITLE" up to the next section.
std::string section(const std::string& page, const std::string& title) {
  const size_t start = page.find(".SH " + title + "\n");
  if (start == std::string::npos) return "";
  const size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

// Plain text is laid out the same way in a section and in a command's entry: indented lines as
// a no-fill block, an empty line as a gap, each layout with its own roff requests.
TEST(ManPage, TextLayout) {
  struct Case {
    std::string text;
    std::string section;  // as the text of an extra section
    std::string entry;    // as the long text of a command
  };
  const Case cases[] = {
      {"one line", ".SH T\none line\n", "one line\n"},
      {"first\nsecond", ".SH T\nfirst\nsecond\n", "first\nsecond\n"},
      {"para\n\nnext", ".SH T\npara\n.PP\nnext\n", "para\n.sp\nnext\n"},
      {"text\n  cmd one\n  cmd two\nafter",
       ".SH T\ntext\n.PP\n.RS 4\n.nf\ncmd one\ncmd two\n.fi\n.RE\nafter\n",
       "text\n.nf\n  cmd one\n  cmd two\n.fi\nafter\n"},
      // A block that ends the text is closed; an empty line after it is a gap of its own.
      {"text\n  cmd", ".SH T\ntext\n.PP\n.RS 4\n.nf\ncmd\n.fi\n.RE\n", "text\n.nf\n  cmd\n.fi\n"},
      {"  cmd\n\nafter", ".SH T\n.PP\n.RS 4\n.nf\ncmd\n.fi\n.RE\n.PP\nafter\n",
       ".nf\n  cmd\n.fi\n.sp\nafter\n"},
      // roff's control characters at a line's start, backslashes and hyphens are escaped.
      {".dot\n'quote a\\b --x", ".SH T\n\\&.dot\n\\&'quote a\\eb \\-\\-x\n",
       "\\&.dot\n\\&'quote a\\eb \\-\\-x\n"},
  };
  for (const Case& c : cases) {
    Command root("prog", "s", "l");
    root.addCommand(std::make_unique<Command>("sub", "s", c.text));
    ManPage info;
    info.extraSections = {{"t", c.text}};
    const std::string page = manPage(root, info);
    EXPECT_EQ(section(page, "T"), c.section) << c.text;
    EXPECT_EQ(section(page, "COMMANDS"), ".SH COMMANDS\n.TP\n\\fBprog sub\\fR\n" + c.entry)
        << c.text;
  }
}

// A default is shown by one rule in help and in the man page: an empty one in neither.
TEST(ManPage, DefaultsAsHelpShowsThem) {
  struct Case {
    FlagKind kind;
    std::string defaultValue;
    std::string helpRow;   // the flag's row in help, from its usage on
    std::string manEntry;  // the flag's entry in OPTIONS, from its usage on
  };
  const Case cases[] = {
      {FlagKind::kString, "/srv/x", "use (default \"/srv/x\")\n", "use (default: \"/srv/x\")\n"},
      {FlagKind::kString, "", "use\n", "use\n"},
      {FlagKind::kBool, "false", "use\n", "use (default: false)\n"},
      {FlagKind::kBool, "true", "use\n", "use (default: true)\n"},
  };
  for (const Case& c : cases) {
    Command root("prog", "s", "l");
    root.run = [](Command&, const std::vector<std::string>&) -> Status { return std::nullopt; };
    bool b = false;
    std::string s;
    if (c.kind == FlagKind::kBool) {
      root.addBoolFlag(FlagScope::kLocal, "flag", &b, c.defaultValue == "true", "use");
    } else {
      root.addStringFlag(FlagScope::kLocal, "flag", &s, c.defaultValue, "use");
    }
    const std::string label = c.defaultValue.empty() ? "(empty)" : c.defaultValue;
    const std::string help = usageText(root);
    const size_t row = help.find("--flag");
    ASSERT_NE(row, std::string::npos) << label;
    const size_t usage = help.find("use", row);
    EXPECT_EQ(help.substr(usage, help.find('\n', usage) + 1 - usage), c.helpRow) << label;
    const std::string page = manPage(root, ManPage{});
    const std::string head = std::string("\\fB\\-\\-flag\\fR") +
                             (c.kind == FlagKind::kString ? " \\fIstring\\fR" : "") + "\n";
    const size_t entry = page.find(".SH OPTIONS\n.TP\n" + head);
    ASSERT_NE(entry, std::string::npos) << label;
    const size_t text = page.find(head, entry) + head.size();
    EXPECT_EQ(page.substr(text, page.find('\n', text) + 1 - text), c.manEntry) << label;
  }
}

}  // namespace
}  // namespace kitbag::cli
