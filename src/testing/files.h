// Whole-file reads and writes for test fixtures.
#pragma once

#include <string>
#include <string_view>

namespace kitbag::testing {

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::string& path);

// Writes `content` to `path`, replacing it, with the permission bits `mode`.
void writeFile(const std::string& path, std::string_view content, unsigned mode = 0644);

}  // namespace kitbag::testing
