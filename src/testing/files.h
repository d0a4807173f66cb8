// Whole-file reads and writes for test fixtures.
#pragma once

#include <string>
#include <string_view>

namespace kitbag::testing {

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::string& path);

// Writes `content` to `path`, replacing it, with the permission bits `mode`.
void writeFile(const std::string& path, std::string_view content, unsigned mode = 0644);

// Every entry beneath `root`, a line each in order: its path, then for a directory "/" and its
// permission bits, for a file its bits and content, for a link "-> " and its text, for anything
// else its bits alone (never opened, so a FIFO cannot block); "(absent)"
// when `root` does not exist. Two trees are alike when their descriptions are.
std::string describeTree(const std::string& root);

}  // namespace kitbag::testing
