// `install`: a placeholder; it runs under the root hook only.
#include "cmd/commands.h"
#include "cmd/placeholder.h"

namespace kitbag::cmd {

namespace {

constexpr char kLine[] = "Running install command...";

Status runInstall(const std::vector<std::string>&) { return printLine(kLine); }

}  // namespace

std::unique_ptr<cli::Command> installCmd() {
  auto cmd = std::make_unique<cli::Command>("install", "Install the project",
                                            "Install the built project to the specified location.");
  cmd->manualNote = placeholderNote(kLine);
  cmd->run = [](cli::Command&, const std::vector<std::string>& args) { return runInstall(args); };
  return cmd;
}

}  // namespace kitbag::cmd
