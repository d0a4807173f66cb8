// Runs a command tree over an argument list: parse, then help or the hooks and run action,
// and report a failure on standard error the way users of the tool see it.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace kitbag::cli {

// Adds the `help` and `completion` commands as the last children of `root`.
void addDefaultCommands(Command& root);

// Runs the command that `args` (without the program name) select; returns its failure.
Status execute(Command& root, const std::vector<std::string>& args);

}  // namespace kitbag::cli
