// `make longhorn`: a placeholder for work not yet automated.
#include "cmd/commands.h"
#include "cmd/placeholder.h"

namespace kitbag::cmd {

std::unique_ptr<cli::Command> makeLonghorn() {
  return placeholderCommand("longhorn", "Build Longhorn resources",
                            "Build and prepare Longhorn storage resources.",
                            "Building Longhorn resources...");
}

}  // namespace kitbag::cmd
