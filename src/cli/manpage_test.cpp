#include "cli/manpage.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kitbag::cli
