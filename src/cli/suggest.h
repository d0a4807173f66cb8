// Hints for a mistyped command word or flag: close names, and where a flag of another command
// belongs.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace kitbag::cli {

// Names of `parent`'s visible subcommands (help excluded) that are at most two edits from
// `word` ignoring case, or that begin with it ignoring case; in registration order.
std::vector<std::string> suggestCommands(const Command& parent, const std::string& word);

// What to add to the report of the unknown flag `--name`, which none of `inScope` is: where it
// belongs, when a command of the tree under `root` declares it ("it belongs after \"binaries\":
// kitbag make binaries --insecure-skip-verify"); otherwise the close names among `inScope`
// and --help, by the rule of suggestCommands ("did you mean --dir?"); empty when neither.
std::string unknownFlagHint(const Command& root, const std::vector<const Flag*>& inScope,
                            const std::string& name);

}  // namespace kitbag::cli
