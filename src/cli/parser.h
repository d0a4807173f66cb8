// Resolves the command path in an argument list and parses the flags into their targets.
// Persistent flags are accepted anywhere on the line, including before the word of the command
// that declares them; a command's local flags only after its own word.
#pragma once

#include <optional>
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

// What a word of the command line is, as one walk over the words sees it; parsing and
// completion share that walk, so they agree on every word.
enum class WordKind { kCommand, kLongFlag, kFlagValue, kShorthand, kDashDash, kPositional };

struct WordWalk {
  std::vector<Command*> path;   // root first
  std::vector<WordKind> kinds;  // one per word
  std::optional<size_t> stray;  // the first word that named no subcommand, before any "--"
  bool valueMissing = false;    // the last word is a string flag still waiting for its value
};

// Classifies `words` (without the program name) against the tree under `root`. Before the
// command path is known, a "--name" without "=" takes the next word as its value when any
// command declares a string flag of that name.
WordWalk walkWords(Command& root, const std::vector<std::string>& words);

// Parses `args` (without the program name) against the tree under `root`.
ParseResult parse(Command& root, const std::vector<std::string>& args);

// The flags a command accepts after its word: its own and its ancestors' persistent flags,
// then its local flags. Help is not included.
std::vector<const Flag*> flagsInScope(const Command& cmd);

// Interprets a bool flag value as written after "=".
std::optional<bool> parseBool(const std::string& text);

// The first string flag named `name` anywhere in the tree under `root`, or null.
const Flag* findStringFlag(const Command& root, const std::string& name);

}  // namespace kitbag::cli
