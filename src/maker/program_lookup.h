// Finds an external program on the search path. Only absolute entries are trusted: a program
// reachable solely through a relative entry (".", or an empty entry) is refused, so a file in
// the working directory can never stand in for a system tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kitbag::maker {

// The path of `name` on the search path `searchPath` (colon-separated; nullopt when unset).
// An unset or empty search path finds nothing. A name containing "/" is used as it is.
// Failures: `exec: "NAME": executable file not found in $PATH`, or
// `exec: "NAME": cannot run executable found relative to current directory`.
Result<std::string> lookPath(std::string_view name, std::optional<std::string_view> searchPath);

// lookPath over the process's own PATH, as every tool is run.
Result<std::string> lookPathInEnvironment(std::string_view name);

}  // namespace kitbag::maker
