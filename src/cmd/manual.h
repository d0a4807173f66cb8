// The parts of kitbag's manual page that are not in the command tree.
#pragma once

#include <string>

#include "cli/manpage.h"

namespace kitbag::cmd {

// Bundle layout, exit status, environment, the endpoints of this build and examples, for the
// given package version.
cli::ManPage manual(const std::string& version);

// The registries and repository compiled into this build, and the address of the binaries
// archive, as the man page lists them.
std::string endpointsSection();

}  // namespace kitbag::cmd
