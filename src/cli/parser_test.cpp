/*
 * Runs parse over a table of argument lists against a small command tree, and parseBool over
 * accepted and refused spellings. Each row builds its own Tree, since parse writes through
 * pointers into that tree's fields and one row's flags would otherwise show up in the next. A row
 * that expects an error is checked for the error alone; any other row is checked for command path,
 * positionals, help and the flag targets. Fields that a row leaves out keep the defaults of Case,
 * so a flag set by mistake fails the row too.
 */
#include "cli/parser.h"

#include <gtest/gtest.h>

namespace kitbag::cli {
namespace {

// A run action that does nothing. parse only looks at whether `run` is set, and that decides
// whether a command with subcommands takes an unmatched word as a positional or reports it as
// unknown.
Status ok(Command&, const std::vector<std::string>&) { return std::nullopt; }

// A tree shaped like kitbag's: persistent flags on the root and on a group with aliases below.
struct Tree {
  // The flag targets. The commands keep the addresses of these fields, so a Tree has to stay where
  // it was built: a moved one would still have its flags written to the old object.
  bool debug = false, noCheck = false, insecure = false;
  std::string dir;
  std::unique_ptr<Command> root = std::make_unique<Command>("kitbag", "s", "l");

  Tree() {
    // The root gets no run action, so "mak" as the first word is an UnknownCommand, while make,
    // which can run, accepts "image" as a positional.
    root->addBoolFlag(FlagScope::kPersistent, "debug", &debug, false, "Enable debug mode");
    auto make = std::make_unique<Command>("make", "Build", "");
    make->run = ok;
    make->addBoolFlag(FlagScope::kPersistent, "disable-dependency-check", &noCheck, false, "x");
    // This default must equal the one in Case::dir, because rows without --dir expect the field to
    // hold it after parsing.
    make->addStringFlag(FlagScope::kPersistent, "dir", &dir, "/root/orion2-installation", "x");
    auto images = std::make_unique<Command>("images", "i", "");
    images->run = ok;
    auto bins = std::make_unique<Command>("binaries", "b", "");
    // Matching is case-sensitive: "B" resolves to binaries, but "b" stays a positional of make.
    bins->aliases = {"bin", "B"};
    bins->run = ok;
    // The one local flag of the tree. It is refused before the word "bin" and accepted after it,
    // whereas the persistent flags pass on either side of their command's word.
    bins->addBoolFlag(FlagScope::kLocal, "insecure-skip-verify", &insecure, false, "x");
    make->addCommand(std::move(images));
    make->addCommand(std::move(bins));
    root->addCommand(std::move(make));
    auto install = std::make_unique<Command>("install", "i", "");
    install->run = ok;
    root->addCommand(std::move(install));
  }
};

// Rows use designated initializers, which C++ accepts only in declaration order, so moving a field
// here breaks the rows that set it together with a field it has passed.
struct Case {
  std::vector<std::string> args = {};
  std::string command = {};  // resolved path; empty when an error is expected
  std::vector<std::string> positional = {};
  bool debug = false, noCheck = false, insecure = false, help = false;
  std::string dir = "/root/orion2-installation";
  std::string error = {};  // FlagError text, or "unknown:WORD"
};

TEST(Parse, Table) {
  // Two rows worth tracing: in "make image images" the word "image" ends path resolution, so
  // "images" is a positional although make has such a subcommand. "--d" is a prefix of three names
  // in scope, and the hint lists them in the order of flagsInScope: the root's debug first, then
  // make's two flags as they were added.
  const Case cases[] = {
      {.args = {}, .command = "kitbag"},
      {.args = {"make"}, .command = "kitbag make"},
      {.args = {"make", "images"}, .command = "kitbag make images"},
      {.args = {"make", "bin"}, .command = "kitbag make binaries"},
      {.args = {"make", "B"}, .command = "kitbag make binaries"},
      {.args = {"make", "b"}, .command = "kitbag make", .positional = {"b"}},
      {.args = {"make", "Images"}, .command = "kitbag make", .positional = {"Images"}},
      {.args = {"make", "image", "images"},
       .command = "kitbag make",
       .positional = {"image", "images"}},
      {.args = {"--debug", "make", "images"}, .command = "kitbag make images", .debug = true},
      {.args = {"make", "images", "--debug"}, .command = "kitbag make images", .debug = true},
      {.args = {"make", "images", "--debug=false"}, .command = "kitbag make images"},
      {.args = {"--debug=true", "install"}, .command = "kitbag install", .debug = true},
      {.args = {"make", "--debug", "false"},
       .command = "kitbag make",
       .positional = {"false"},
       .debug = true},
      {.args = {"--dir", "/x", "make", "images"}, .command = "kitbag make images", .dir = "/x"},
      {.args = {"--dir=/x", "make"}, .command = "kitbag make", .dir = "/x"},
      {.args = {"make", "images", "--dir", "./out"},
       .command = "kitbag make images",
       .dir = "./out"},
      {.args = {"--disable-dependency-check", "make", "images"},
       .command = "kitbag make images",
       .noCheck = true},
      {.args = {"make", "--disable-dependency-check", "debs"},
       .command = "kitbag make",
       .positional = {"debs"},
       .noCheck = true},
      {.args = {"make", "bin", "--insecure-skip-verify"},
       .command = "kitbag make binaries",
       .insecure = true},
      {.args = {"make", "images", "--help"}, .command = "kitbag make images", .help = true},
      {.args = {"-h", "make"}, .command = "kitbag make", .help = true},
      {.args = {"install", "a", "b"}, .command = "kitbag install", .positional = {"a", "b"}},
      {.args = {"make", "--", "--debug"}, .command = "kitbag make", .positional = {"--debug"}},
      {.args = {"make", "images", "-"}, .command = "kitbag make images", .positional = {"-"}},
      {.args = {"mak"}, .error = "unknown:mak"},
      {.args = {"--debug", "nope", "make"}, .error = "unknown:nope"},
      // A flag of another command says where it belongs.
      {.args = {"make", "--insecure-skip-verify", "bin"},
       .error = "unknown flag: --insecure-skip-verify (it belongs after \"binaries\": kitbag make "
                "binaries --insecure-skip-verify)"},
      {.args = {"--insecure-skip-verify", "make", "binaries"},
       .error = "unknown flag: --insecure-skip-verify (it belongs after \"binaries\": kitbag make "
                "binaries --insecure-skip-verify)"},
      {.args = {"make", "images", "--insecure-skip-verify=true"},
       .error = "unknown flag: --insecure-skip-verify (it belongs after \"binaries\": kitbag make "
                "binaries --insecure-skip-verify)"},
      {.args = {"install", "--dir", "/x"},
       .error = "unknown flag: --dir (it belongs to \"kitbag make\" and its subcommands)"},
      // A misspelt one gets the close names in scope.
      {.args = {"make", "--bogus"}, .error = "unknown flag: --bogus"},
      {.args = {"make", "--dri"}, .error = "unknown flag: --dri (did you mean --dir?)"},
      {.args = {"make", "--Dir=/x"}, .error = "unknown flag: --Dir (did you mean --dir?)"},
      {.args = {"make", "images", "--debgu"},
       .error = "unknown flag: --debgu (did you mean --debug?)"},
      {.args = {"make", "bin", "--insecure"},
       .error = "unknown flag: --insecure (did you mean --insecure-skip-verify?)"},
      {.args = {"make", "--hlep"}, .error = "unknown flag: --hlep (did you mean --help?)"},
      {.args = {"make", "--di"},
       .error = "unknown flag: --di (did you mean --disable-dependency-check or --dir?)"},
      {.args = {"make", "--d"},
       .error = "unknown flag: --d (did you mean --debug, --disable-dependency-check or --dir?)"},
      {.args = {"install", "--dri"}, .error = "unknown flag: --dri"},  // --dir is not install's
      {.args = {"make", "--dir"}, .error = "flag needs an argument: --dir"},
      {.args = {"make", "--debug=maybe"},
       .error = "invalid argument \"maybe\" for \"--debug\" flag: want true or false"},
      {.args = {"make", "-x"}, .error = "unknown shorthand flag: 'x' in -x"},
      {.args = {"-hx"}, .error = "unknown shorthand flag: 'x' in -hx"},
      // A character is shown whole, whatever its length in bytes; a byte that starts no
      // character is shown alone.
      {.args = {"-\u00e9"}, .error = "unknown shorthand flag: '\u00e9' in -\u00e9"},
      {.args = {"-h\u4e2d\u6587"}, .error = "unknown shorthand flag: '\u4e2d' in -h\u4e2d\u6587"},
      {.args = {"-\U0001F600"}, .error = "unknown shorthand flag: '\U0001F600' in -\U0001F600"},
      {.args = {"-\xc3"}, .error = "unknown shorthand flag: '\xc3' in -\xc3"},
      {.args = {"-\xc3x"}, .error = "unknown shorthand flag: '\xc3' in -\xc3x"},
  };
  for (const Case& c : cases) {
    Tree t;
    std::string label;
    // Brackets keep the word boundaries visible in a failure message: "[make][--dir]".
    for (const auto& a : c.args) label += "[" + a + "]";
    ParseResult r = parse(*t.root, c.args);
    if (!c.error.empty()) {
      // The prefix selects which alternative of ParseResult to expect, and substr(8) cuts off its
      // eight characters to leave the word. Flag errors that begin with "unknown flag" do not
      // match it, as a space follows "unknown" there instead of a colon.
      if (c.error.starts_with("unknown:")) {
        auto* u = std::get_if<UnknownCommand>(&r);
        // ASSERT and not EXPECT, because the pointer is dereferenced next. A failure here leaves
        // the whole test, so the rows after it do not run.
        ASSERT_NE(u, nullptr) << label;
        EXPECT_EQ(u->word, c.error.substr(8)) << label;
      } else {
        auto* f = std::get_if<FlagError>(&r);
        ASSERT_NE(f, nullptr) << label;
        EXPECT_EQ(f->error.text(), c.error) << label;
      }
      continue;
    }
    auto* inv = std::get_if<Invocation>(&r);
    ASSERT_NE(inv, nullptr) << label;
    // The path is made of the commands' own names, so rows that use an alias still expect "kitbag
    // make binaries".
    EXPECT_EQ(inv->command->commandPath(), c.command) << label;
    EXPECT_EQ(inv->args, c.positional) << label;
    EXPECT_EQ(inv->help, c.help) << label;
    // Flag values are read from the tree, since the Invocation carries only the command, the
    // positionals and help.
    EXPECT_EQ(t.debug, c.debug) << label;
    EXPECT_EQ(t.noCheck, c.noCheck) << label;
    EXPECT_EQ(t.insecure, c.insecure) << label;
    EXPECT_EQ(t.dir, c.dir) << label;
  }
}

// The optional itself is compared, so a refused spelling cannot pass for false: nullopt equals
// neither bool. The empty string is refused as well, which makes "--debug=" an error and not a way
// to write false.
TEST(ParseBool, AcceptedSpellings) {
  for (const char* s : {"1", "t", "true", "TRUE", "True"}) EXPECT_EQ(parseBool(s), true) << s;
  for (const char* s : {"0", "f", "false", "FALSE", "False"}) EXPECT_EQ(parseBool(s), false) << s;
  for (const char* s : {"", "yes", "2", "truee"}) EXPECT_EQ(parseBool(s), std::nullopt) << s;
}

}  // namespace
}  // namespace kitbag::cli
