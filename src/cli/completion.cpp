#include "cli/completion.h"

#include <algorithm>

#include "cli/output.h"
#include "cli/parser.h"

namespace kitbag::cli {

namespace {

// The names and aliases of the visible subcommands of `cmd` that start with `current`.
void offerSubcommands(const Command& cmd, const std::string& current, Completions& out) {
  for (const auto& c : cmd.commands()) {
    if (c->hidden) continue;
    if (c->name.starts_with(current)) out.candidates.emplace_back(c->name, c->shortText);
    for (const auto& a : c->aliases) {
      if (a.starts_with(current)) out.candidates.emplace_back(a, c->shortText);
    }
  }
}

// The persistent flags of every visible command below `cmd`: the parser takes each of them
// before the word of the command that declares it, so they may stand here when a word of that
// command follows.
void flagsBelow(const Command& cmd, std::vector<const Flag*>& flags) {
  for (const auto& c : cmd.commands()) {
    if (c->hidden) continue;
    for (const Flag& f : c->persistentFlags()) flags.push_back(&f);
    flagsBelow(*c, flags);
  }
}

// The flags that may stand at `current` after the words `walk` read, each offered once, and
// --help.
void offerFlags(const Command& cmd, const WordWalk& walk, const std::string& current,
                Completions& out) {
  std::vector<const Flag*> flags = flagsInScope(cmd);
  // While a subcommand's word may still follow.
  if (!walk.stray && !cmd.passArgsThrough) flagsBelow(cmd, flags);
  std::vector<std::string> offered;
  for (const Flag* f : flags) {
    const std::string word = "--" + f->name;
    if (!word.starts_with(current) ||
        std::find(offered.begin(), offered.end(), word) != offered.end()) {
      continue;
    }
    offered.push_back(word);
    out.candidates.emplace_back(word, f->usage);
  }
  if (std::string("--help").starts_with(current)) {
    out.candidates.emplace_back("--help", "help for " + cmd.name);
  }
}

// The command that the positional words in `before` name from the root (all after the
// command's own: a word that names no subcommand ends the command path), or null when they
// name none that is shown.
const Command* commandNamed(const Command& root, const std::vector<std::string>& before,
                            const WordWalk& walk) {
  const Command* named = &root;
  for (size_t i = 0; i < before.size(); ++i) {
    if (walk.kinds[i] != WordKind::kPositional) continue;
    named = named->findChild(before[i]);
    if (named == nullptr || named->hidden) return nullptr;
  }
  return named;
}

}  // namespace

Completions complete(Command& root, const std::vector<std::string>& words) {
  Completions out;
  const std::string current = words.empty() ? "" : words.back();
  const std::vector<std::string> before(words.begin(), words.end() - (words.empty() ? 0 : 1));
  const WordWalk walk = walkWords(root, before);
  Command* cmd = walk.path.back();
  if (walk.valueMissing) {
    // The current word is the value of the string flag before it.
    const Flag* f = findStringFlag(root, before.back().substr(2));
    if (f != nullptr) out.directive = f->valueCompletion;
    return out;
  }
  // After a lone "--" every word is a positional argument, as the parser reads it.
  for (WordKind k : walk.kinds) {
    if (k == WordKind::kDashDash) return out;
  }
  if (current.starts_with("-")) {
    offerFlags(*cmd, walk, current, out);
    return out;
  }
  if (cmd->argsNameCommand) {
    const Command* named = commandNamed(root, before, walk);
    if (named != nullptr) offerSubcommands(*named, current, out);
    return out;
  }
  if (walk.stray || cmd->passArgsThrough) return out;
  offerSubcommands(*cmd, current, out);
  return out;
}

namespace {

struct Shell {
  const char* name;
  const char* shortText;
  const char* install;  // how to load the script; %P stands for the program name
};

const Shell kShells[] = {
    {"bash", "Generate the autocompletion script for bash",
     "It needs the bash-completion package.\n\n"
     "To load completions in the current shell session:\n\n"
     "  source <(%P completion bash)\n\n"
     "To load completions for every new session, execute once:\n\n"
     "  %P completion bash > /etc/bash_completion.d/%P\n"},
    {"zsh", "Generate the autocompletion script for zsh",
     "If shell completion is not already enabled in your environment, enable it once:\n\n"
     "  echo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
     "To load completions in the current shell session:\n\n"
     "  source <(%P completion zsh)\n\n"
     "To load completions for every new session, execute once:\n\n"
     "  %P completion zsh > \"${fpath[1]}/_%P\"\n"},
    {"fish", "Generate the autocompletion script for fish",
     "To load completions in the current shell session:\n\n"
     "  %P completion fish | source\n\n"
     "To load completions for every new session, execute once:\n\n"
     "  %P completion fish > ~/.config/fish/completions/%P.fish\n"},
    {"powershell", "Generate the autocompletion script for PowerShell",
     "To load completions in the current shell session:\n\n"
     "  %P completion powershell | Out-String | Invoke-Expression\n\n"
     "To load completions for every new session, add the output of the above command\n"
     "to your PowerShell profile.\n"},
};

}  // namespace

std::unique_ptr<Command> completionCommand(const std::string& program) {
  auto cmd = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      "Generate the autocompletion script for " + program +
          " for the specified shell.\nSee each sub-command's help for details on how to use the "
          "generated script.");
  for (const Shell& shell : kShells) {
    auto sub = std::make_unique<Command>(shell.name, shell.shortText,
                                         "Generate the autocompletion script for the " +
                                             std::string(shell.name) + " shell.\n\n" +
                                             withProgram(shell.install, program));
    const std::string name = shell.name;
    sub->run = [name, program](Command&, const std::vector<std::string>&) -> Status {
      return writeStdout(completionScript(name, program));
    };
    cmd->addCommand(std::move(sub));
  }

  auto helper = std::make_unique<Command>("__complete", "Request completion choices", "");
  helper->hidden = true;
  helper->passArgsThrough = true;
  helper->run = [](Command& self, const std::vector<std::string>& args) -> Status {
    Command* root = &self;
    while (root->parent() != nullptr) root = root->parent();
    const Completions c = complete(*root, args.empty() ? std::vector<std::string>{""} : args);
    std::string text;
    for (const auto& [word, description] : c.candidates) {
      text.append(word).append("\t").append(description).append("\n");
    }
    text += ":" + std::to_string(static_cast<int>(c.directive)) + "\n";
    return writeStdout(text);
  };
  cmd->addCommand(std::move(helper));
  return cmd;
}

}  // namespace kitbag::cli
