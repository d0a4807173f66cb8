// Reading a directory through a descriptor: its entries' names and types as the directory
// listing gives them, without following anything.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

#include "core/error.h"

namespace kitbag {

struct DirEntry {
  std::string name;
  unsigned char type;  // DT_DIR, DT_REG, DT_LNK, ...; DT_UNKNOWN where the file system says none
};

// The entries of the directory `dir` but "." and "..", read from a description of its own (a
// duplicate of `dir` would share its reading position); `path` names it in the failure.
Result<std::vector<DirEntry>> readDirectory(int dir, const std::string& path);

}  // namespace kitbag
