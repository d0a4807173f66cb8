#include "cli/completion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "cli/execute.h"
#include "cli/parser.h"

namespace kitbag::cli {
namespace {

struct Tree {
  bool debug = false, insecure = false;
  std::string dir;
  std::unique_ptr<Command> root = std::make_unique<Command>("kitbag", "s", "l");
  Tree() {
    root->addBoolFlag(FlagScope::kPersistent, "debug", &debug, false, "Enable debug mode");
    auto make = std::make_unique<Command>("make", "Build the project", "");
    // As kitbag's make, it runs: a word after it that names no subcommand is its argument.
    make->run = [](Command&, const std::vector<std::string>&) -> Status { return std::nullopt; };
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

// Drops the descriptions but keeps order and duplicates, so a change in either fails the
// comparison.
std::vector<std::string> words(const Completions& c) {
  std::vector<std::string> out;
  for (const auto& [w, d] : c.candidates) out.push_back(w);
  return out;
}

std::string label(const std::vector<std::string>& typed) {
  std::string out;
  for (const auto& w : typed) out += "[" + w + "]";
  return out;
}

// The flags of every command under `cmd`, its own included.
void treeFlags(const Command& cmd, std::vector<const Flag*>& flags) {
  for (const auto* list : {&cmd.persistentFlags(), &cmd.localFlags()}) {
    for (const Flag& f : *list) flags.push_back(&f);
  }
  for (const auto& c : cmd.commands()) treeFlags(*c, flags);
}

// The words from `cmd` down to each visible command below it, after `words`; `words` first.
void wordsBelow(const Command& cmd, const std::vector<std::string>& words,
                std::vector<std::vector<std::string>>& out) {
  out.push_back(words);
  for (const auto& c : cmd.commands()) {
    if (c->hidden) continue;
    std::vector<std::string> next = words;
    next.push_back(c->name);
    wordsBelow(*c, next, out);
  }
}

// The flags of the tree, and --help, that start with the last of `typed` and that the parser
// takes in its place: after the words before it, or there and before the words of a visible
// command below the one those name. Asked of the parser, each with a value where it needs one;
// sorted.
std::vector<std::string> flagsTheParserTakes(Command& root, const std::vector<std::string>& typed) {
  const std::vector<std::string> before(typed.begin(), typed.end() - 1);
  std::vector<std::vector<std::string>> continuations;
  wordsBelow(*walkWords(root, before).path.back(), {}, continuations);
  std::vector<std::pair<std::string, bool>> candidates = {{"--help", false}};
  std::vector<const Flag*> flags;
  treeFlags(root, flags);
  for (const Flag* f : flags) candidates.emplace_back("--" + f->name, f->kind == FlagKind::kString);
  std::vector<std::string> taken;
  for (const auto& [word, needsValue] : candidates) {
    if (!word.starts_with(typed.back()) ||
        std::find(taken.begin(), taken.end(), word) != taken.end()) {
      continue;
    }
    for (const auto& rest : continuations) {
      std::vector<std::string> args = before;
      args.push_back(needsValue ? word + "=v" : word);
      args.insert(args.end(), rest.begin(), rest.end());
      if (std::holds_alternative<Invocation>(parse(root, args))) {
        taken.push_back(word);
        break;
      }
    }
  }
  std::sort(taken.begin(), taken.end());
  return taken;
}

// Completion offers the flags that the parser takes where the word being typed stands, and no
// other: the lists come from the parser, not from this file.
TEST(Complete, OffersTheFlagsTheParserTakes) {
  struct Case {
    std::vector<std::string> typed;
    bool offersNone = false;  // so that an empty list from both sides is no pass by accident
  };
  const Case cases[] = {
      {{"make", "--"}},
      // Before the word of the command that declares it, a persistent flag is accepted too.
      {{"--"}},
      {{"--d"}},
      {{"--debug", "--d"}},
      {{"install", "--"}},
      {{"make", "nope", "--"}},
      {{"make", "images", "--"}},
      {{"help", "--"}},
      {{"--dir", "/tmp", "--"}},
      // A local flag only after its command's word.
      {{"make", "bin", "--i"}},
      {{"make", "--i"}, true},
  };
  for (const Case& c : cases) {
    Tree t;
    std::vector<std::string> got = words(complete(*t.root, c.typed));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, flagsTheParserTakes(*t.root, c.typed)) << label(c.typed);
    EXPECT_EQ(got.empty(), c.offersNone) << label(c.typed);
  }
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
      // help takes a command path.
      {{"help", ""}, {"make", "install", "help", "completion"}},
      {{"help", "m"}, {"make"}},
      {{"help", "make", ""}, {"images", "binaries", "bin", "B"}},
      {{"help", "--debug", "make", "b"}, {"binaries", "bin"}},
      {{"help", "make", "images", ""}, {}},
      {{"help", "nope", ""}, {}},
      {{"help", "completion", "__c"}, {}},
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
    Completions got = complete(*t.root, c.typed);
    EXPECT_EQ(words(got), c.want) << label(c.typed);
    EXPECT_EQ(got.directive, c.directive) << label(c.typed);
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
