// Help and usage texts generated from the command tree.
#pragma once

#include <optional>
#include <string>

#include "cli/command.h"

namespace kitbag::cli {

// A flag's default as help and the man page show it: a string's in double quotes, a bool's as
// it is; none for an empty string, which says no more than the flag's absence.
std::optional<std::string> shownDefault(const Flag& f);

// Usage: invocation forms, aliases, examples, subcommands sorted by name, local flags,
// inherited flags and a closing hint.
std::string usageText(const Command& cmd);

// The long description (or the one-line one), an empty line, then the usage.
std::string helpText(const Command& cmd);

}  // namespace kitbag::cli
