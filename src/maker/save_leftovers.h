// `docker save -o FILE` writes into a temporary file beside FILE and renames it to FILE only on
// success, so a save that fails or is killed leaves that file behind. Clients name it
// ".docker_temp_" or ".tmp-" and FILE's name, each with a random suffix. These find and remove
// such files, and only those that a given save left.
#pragma once

#include <string>
#include <vector>

namespace kitbag::maker {

// The names of the regular files beside `archive` that a save of it could have left; empty
// when the directory cannot be read.
std::vector<std::string> saveLeftovers(const std::string& archive);

// Removes the leftovers beside `archive` that are not among `before` (taken just before the
// save), and logs each at Debug. A file that cannot be removed stays; the save's own failure
// is what matters to the caller.
void removeNewSaveLeftovers(const std::string& archive, const std::vector<std::string>& before);

}  // namespace kitbag::maker
