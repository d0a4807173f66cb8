// `docker save -o FILE` writes into a temporary file beside FILE (".docker_temp_" and a random
// suffix) and renames it to FILE only on success, so a save that fails or is killed leaves that
// file behind. These find and remove such files, and only those that a given save left.
#pragma once

#include <string>
#include <vector>

namespace kitbag::maker {

// The names of the regular files in `dir` that a save could have left; empty when `dir`
// cannot be read.
std::vector<std::string> saveLeftovers(const std::string& dir);

// Removes the leftovers in `dir` that are not among `before` (taken just before the save), and
// logs each at Debug. A file that cannot be removed stays; the save's own failure is what
// matters to the caller.
void removeNewSaveLeftovers(const std::string& dir, const std::vector<std::string>& before);

}  // namespace kitbag::maker
