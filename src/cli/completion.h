// Shell completion: a hidden `__complete` command answers "what can follow these words" from
// the command tree, and small per-shell scripts (bash, zsh, fish, PowerShell) ask it. Keeping
// the logic in one place means every shell completes exactly what the parser accepts.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cli/completion_directive.h"

namespace kitbag::cli {

struct Completions {
  std::vector<std::pair<std::string, std::string>> candidates;  // word and description
  CompletionDirective directive = CompletionDirective::kWords;
};

// What may stand in place of the last word of `words` (the words after the program name; the
// last one is the partial word being completed, possibly empty).
Completions complete(Command& root, const std::vector<std::string>& words);

// The `completion` command with one subcommand per shell, and the hidden `__complete` helper.
std::unique_ptr<Command> completionCommand(const std::string& program);

// The completion script of one shell: "bash", "zsh", "fish" or "powershell".
std::string completionScript(const std::string& shell, const std::string& program);

// That script as written: "%P" for the program, "%{name}" for a directive's number.
std::string_view completionTemplate(const std::string& shell);

// `text` with every "%P" replaced by the program name.
std::string withProgram(std::string text, const std::string& program);

}  // namespace kitbag::cli
