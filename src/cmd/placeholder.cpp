/*
 * Builds commands that print one fixed line through printLine and return its status, with
 * placeholderNote quoting the same line in the manual text.
 */
#include "cmd/placeholder.h"

#include "cli/output.h"

namespace kitbag::cmd {

Status printLine(const std::string& line) { return cli::writeStdout(line + "\n"); }

std::string placeholderNote(const std::string& line, const std::string& before) {
  return "Not implemented yet: " + (before.empty() ? "it" : before + ", it") + " only prints \"" +
         line + "\" and does nothing else.";
}

std::unique_ptr<cli::Command> placeholderCommand(std::string name, std::string shortText,
                                                 std::string longText, std::string line) {
  auto cmd =
      std::make_unique<cli::Command>(std::move(name), std::move(shortText), std::move(longText));
  // Must come before the run action is set, since that moves `line` into the lambda and leaves
  // nothing reliable to quote.
  cmd->manualNote = placeholderNote(line, "after the checks of every make command");
  cmd->run = [line = std::move(line)](cli::Command&, const std::vector<std::string>&) {
    return printLine(line);
  };
  return cmd;
}

}  // namespace kitbag::cmd
