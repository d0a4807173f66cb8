// Help and usage texts generated from the command tree.
#pragma once

#include <string>

#include "cli/command.h"

namespace kitbag::cli {

// Usage: invocation forms, aliases, examples, subcommands sorted by name, local flags,
// inherited flags and a closing hint.
std::string usageText(const Command& cmd);

// The long description (or the one-line one), an empty line, then the usage.
std::string helpText(const Command& cmd);

}  // namespace kitbag::cli
