// A roff man page generated from the command tree, so the manual lists exactly the commands,
// aliases and flags that the parser accepts and the help shows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"

namespace kitbag::cli {

struct ManPage {
  std::string section = "1";
  std::string version;  // shown in the page footer
  std::string manual;   // the footer's manual title, e.g. "User Commands"
  std::string summary;  // what NAME says the program is: a short noun phrase
  // Sections after COMMANDS and OPTIONS: a title and plain text, paragraphs separated by an
  // empty line; lines starting with two spaces are kept as they are (examples, layouts).
  std::vector<std::pair<std::string, std::string>> extraSections;
};

// The page of `root` and every visible command below it, in the order they were added to the
// tree (the program's own commands before the layer's help and completion).
std::string manPage(const Command& root, const ManPage& info);

}  // namespace kitbag::cli
