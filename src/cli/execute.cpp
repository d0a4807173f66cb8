/*
 * Turns an argument list into a finished run: the parser's result is either reported as an error
 * or carried out as an invocation. Failures are written to standard error here and also returned,
 * so a caller need not print them again. The help and completion commands are ordinary children of
 * the root and run through the same path as the others.
 */
#include "cli/execute.h"

#include "cli/completion.h"
#include "cli/help.h"
#include "cli/output.h"
#include "cli/parser.h"
#include "cli/suggest.h"
#include "core/format.h"
#include "core/terminal_text.h"

namespace kitbag::cli {

namespace {

std::unique_ptr<Command> helpCommand(const std::string& program) {
  auto cmd = std::make_unique<Command>(
      "help", "Help about any command",
      "Help provides help for any command in the application.\nSimply type " + program +
          " help [path to command] for full details.");
  cmd->argsNameCommand = true;
  cmd->run = [](Command& self, const std::vector<std::string>& args) -> Status {
    // The walk starts at the root, the parent of help, so "help" alone describes the whole program
    // and "help make images" goes down two levels. A hidden command is answered like one that does
    // not exist.
    Command* target = self.parent();
    for (const std::string& word : args) {
      Command* next = target->findChild(word);
      if (next == nullptr || next->hidden) {
        return Error(format("unknown help topic %q for %q", word, target->commandPath()));
      }
      target = next;
    }
    return writeStdout(helpText(*target));
  };
  return cmd;
}

// The suggestions, one per tab-indented line, are looked up among the children of the command
// where parsing stopped, not in the whole tree.
Error unknownCommandError(const UnknownCommand& u) {
  std::string hint;
  const auto names = suggestCommands(*u.parent, u.word);
  if (!names.empty()) {
    hint = "\n\nDid you mean this?\n";
    for (const auto& n : names) hint += "\t" + n + "\n";
  }
  return Error(format("unknown command %q for %q%s", u.word, u.parent->commandPath(), hint));
}

// The error may carry names from outside (an archive's entries); they reach the terminal with
// their control characters escaped. The unknown-command report is left as it is: its word is
// already quoted and its newlines and tabs are its own layout.
Status reportFailure(const Command& cmd, Error err) {
  writeStderr("Error: " + terminalText(err.text()) + "\n" + usageText(cmd) + "\n");
  return err;
}

Status runInvocation(const Invocation& inv) {
  Command& cmd = *inv.command;
  // Tested before the hooks, so asking for help never triggers them. A command without a run
  // action only groups others: calling it prints its help and counts as success.
  if (inv.help || !cmd.run) {
    if (Status st = writeStdout(helpText(cmd))) return reportFailure(cmd, *st);
    return std::nullopt;
  }
  // Only the nearest persistentPreRun runs, beginning with the command itself, so one set on a
  // subcommand replaces its ancestors'. It receives the selected command, not the one that
  // declares the hook.
  for (Command* c = &cmd; c != nullptr; c = c->parent()) {
    if (c->persistentPreRun) {
      if (Status st = c->persistentPreRun(cmd, inv.args)) return reportFailure(cmd, *st);
      break;
    }
  }
  // A failed hook returns before this point, so neither preRun nor run starts after one.
  if (cmd.preRun) {
    if (Status st = cmd.preRun(cmd, inv.args)) return reportFailure(cmd, *st);
  }
  if (Status st = cmd.run(cmd, inv.args)) return reportFailure(cmd, *st);
  return std::nullopt;
}

}  // namespace

// The root's name is built into the texts and scripts now, so it must be final before this call.
void addDefaultCommands(Command& root) {
  root.addCommand(helpCommand(root.name));
  root.addCommand(completionCommand(root.name));
}

Status execute(Command& root, const std::vector<std::string>& args) {
  ParseResult parsed = parse(root, args);
  if (auto* u = std::get_if<UnknownCommand>(&parsed)) {
    Error err = unknownCommandError(*u);
    // An unknown command gets a pointer to --help instead of the full usage text that other
    // failures print.
    writeStderr("Error: " + err.text() + "\n" +
                format("Run '%v --help' for usage.\n", u->parent->commandPath()));
    return err;
  }
  if (auto* f = std::get_if<FlagError>(&parsed)) return reportFailure(*f->command, f->error);
  return runInvocation(std::get<Invocation>(parsed));
}

}  // namespace kitbag::cli
