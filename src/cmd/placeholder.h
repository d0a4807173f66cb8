// Commands that only announce themselves: they print one fixed line and succeed.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"

namespace kitbag::cmd {

// A command whose run action writes `line` and a newline to standard output, ignoring its
// arguments; its man page entry says so (after the checks of every make command).
std::unique_ptr<cli::Command> placeholderCommand(std::string name, std::string shortText,
                                                 std::string longText, std::string line);

// The man page's note on a placeholder that prints `line`; `before` says what runs first, if
// anything does.
std::string placeholderNote(const std::string& line, const std::string& before = "");

// Writes `line` and a newline to standard output; a failed write is the command's failure.
Status printLine(const std::string& line);

}  // namespace kitbag::cmd
