#include "cli/completion.h"

#include <gtest/gtest.h>

#include "cli/execute.h"

namespace kitbag::cli {
namespace {

struct Tree {
  bool debug = false, insecure = false;
  std::string dir;
  std::unique_ptr<Command> root = std::make_unique<Command>("kitbag", "s", "l");
  Tree() {
    root->addBoolFlag(FlagScope::kPersistent, "debug", &debug, false, "Enable debug mode");
    auto make = std::make_unique<Command>("make", "Build the project", "");
    make->addStringFlag(FlagScope::kPersistent, "dir", &dir, "/d", "make base directory",
                        CompletionDirective::kDirectories);
    auto bins = std::make_unique<Command>("binaries", "Build binary files", "");
    bins->aliases = {"bin", "B"};
    bins->addBoolFlag(FlagScope::kLocal, "insecure-skip-verify", &insecure, false, "x");
    make->addCommand(std::make_unique<Command>("images", "Build and pull Docker images", ""));
    make->addCommand(std::move(bins));
    root->addCommand(std::move(make));
    root->addCommand(std::make_unique<Command>("install", "Install the project", ""));
    addDefaultCommands(*root);
  }
};

std::vector<std::string> words(const Completions& c) {
  std::vector<std::string> out;
  for (const auto& [w, d] : c.candidates) out.push_back(w);
  return out;
}

TEST(Complete, Table) {
  struct Case {
    std::vector<std::string> typed;
    std::vector<std::string> want;
    CompletionDirective directive = CompletionDirective::kWords;
  };
  const Case cases[] = {
      {{""}, {"make", "install", "help", "completion"}},
      {{"m"}, {"make"}},
      {{"make", ""}, {"images", "binaries", "bin", "B"}},
      {{"make", "b"}, {"binaries", "bin"}},
      {{"--debug", "make", "i"}, {"images"}},
      {{"make", "--"}, {"--debug", "--dir", "--help"}},
      // Before the word of the command that declares it, a persistent flag is accepted too.
      {{"--"}, {"--debug", "--dir", "--help"}},
      {{"--d"}, {"--debug", "--dir"}},
      {{"--debug", "--d"}, {"--debug", "--dir"}},
      {{"install", "--"}, {"--debug", "--help"}},
      {{"make", "nope", "--"}, {"--debug", "--dir", "--help"}},
      // help takes a command path.
      {{"help", ""}, {"make", "install", "help", "completion"}},
      {{"help", "m"}, {"make"}},
      {{"help", "make", ""}, {"images", "binaries", "bin", "B"}},
      {{"help", "--debug", "make", "b"}, {"binaries", "bin"}},
      {{"help", "make", "images", ""}, {}},
      {{"help", "nope", ""}, {}},
      {{"help", "completion", "__c"}, {}},
      {{"make", "bin", "--i"}, {"--insecure-skip-verify"}},
      {{"make", "--i"}, {}},
      {{"make", "--dir", ""}, {}, CompletionDirective::kDirectories},
      {{"make", "--dir", "/tmp", "im"}, {"images"}},
      {{"completion", ""}, {"bash", "zsh", "fish", "powershell"}},
      {{"install", ""}, {}},
      {{"make", "images", ""}, {}},
      {{"make", "nope", ""}, {}},
      // Words are read as the parser reads them: a persistent flag of make before its word
      // takes a value, and after a lone "--" everything is positional.
      {{"--dir", ""}, {}, CompletionDirective::kDirectories},
      {{"--dir", "/tmp", "ma"}, {"make"}},
      {{"--", "ma"}, {}},
      {{"make", "--", "--d"}, {}},
  };
  for (const auto& c : cases) {
    Tree t;
    std::string label;
    for (const auto& w : c.typed) label += "[" + w + "]";
    Completions got = complete(*t.root, c.typed);
    EXPECT_EQ(words(got), c.want) << label;
    EXPECT_EQ(got.directive, c.directive) << label;
  }
}

// Each shell's script handles every directive that has the shell find names itself, and names
// no directive that the table does not hold.
TEST(CompletionScripts, NameEveryDirective) {
  const std::unique_ptr<Command> completion = completionCommand("prog");
  for (const auto& shell : completion->commands()) {
    if (shell->hidden) continue;
    const std::string_view script = completionTemplate(shell->name);
    for (const auto& [directive, name] : kDirectives) {
      if (directive == CompletionDirective::kWords) continue;
      EXPECT_NE(script.find("%{" + std::string(name) + "}"), std::string_view::npos)
          << shell->name << " does not handle " << name;
    }
    EXPECT_EQ(completionScript(shell->name, "prog").find("%{"), std::string::npos)
        << shell->name << " names a directive the table does not hold";
  }
}

}  // namespace
}  // namespace kitbag::cli
