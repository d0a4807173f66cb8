// The parts of kitbag's manual page that are not in the command tree.
#pragma once

#include <string>

#include "cli/manpage.h"

namespace kitbag::cmd {

// Bundle layout, exit status, environment and examples, for the given package version.
cli::ManPage manual(const std::string& version);

}  // namespace kitbag::cmd
