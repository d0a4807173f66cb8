// `make debs`: a placeholder for work not yet automated.
#include "cmd/commands.h"
#include "cmd/placeholder.h"

namespace kitbag::cmd {

std::unique_ptr<cli::Command> makeDebs() {
  return placeholderCommand("debs", "Build Debian packages",
                            "Build all required Debian packages for the project.",
                            "Building Debian packages...");
}

}  // namespace kitbag::cmd
