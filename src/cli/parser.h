// Resolves the command path in an argument list and parses the flags into their targets.
// Persistent flags are accepted anywhere on the line, including before the word of the command
// that declares them; a command's local flags only after its own word.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/command.h"

namespace kitbag::cli {

struct Invocation {
  Command* command = nullptr;
  std::vector<std::string> args;  // positional arguments, in order
  bool help = false;              // -h or --help was given
};

// A word that names no subcommand of a command that only groups others.
struct UnknownCommand {
  Command* parent;
  std::string word;
};

// A bad flag, a missing value or a malformed value, reported with the resolved command.
struct FlagError {
  Command* command;
  Error error;
};

using ParseResult = std::variant<Invocation, UnknownCommand, FlagError>;

// Parses `args` (without the program name) against the tree under `root`.
ParseResult parse(Command& root, const std::vector<std::string>& args);

// The flags a command accepts after its word: its own and its ancestors' persistent flags,
// then its local flags. Help is not included.
std::vector<const Flag*> flagsInScope(const Command& cmd);

// Interprets a bool flag value as written after "=".
std::optional<bool> parseBool(const std::string& text);

}  // namespace kitbag::cli
