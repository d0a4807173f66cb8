// Close-name suggestions for a mistyped command word.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace kitbag::cli {

// Names of `parent`'s visible subcommands (help excluded) that are at most two edits from
// `word` ignoring case, or that begin with it ignoring case; in registration order.
std::vector<std::string> suggestCommands(const Command& parent, const std::string& word);

}  // namespace kitbag::cli
