// Removing a directory tree of our own without following a symbolic link and without holding a
// descriptor per level, so that a tree of any depth goes.
#pragma once

#include <string>

#include "core/error.h"

namespace kitbag {

// Removes `name` beneath the directory `parent` and, when it is a directory, everything in it;
// `path` names it in the failure. A directory that forbids its owner to list or empty it is
// opened up first. The first entry that cannot be removed ends the removal.
Status removeTree(int parent, const std::string& name, const std::string& path);

}  // namespace kitbag
