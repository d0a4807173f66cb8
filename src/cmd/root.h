// Entry to the command tree for main.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace kitbag::cmd {

// Builds the command tree, attaches `ctx` to its root and runs it over `args` (the process
// arguments without the program name). Failures have already been reported on stderr.
Status Execute(Context& ctx, const std::vector<std::string>& args);

}  // namespace kitbag::cmd
