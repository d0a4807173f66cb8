// `make flannel`: a placeholder for work not yet automated.
#include "cmd/commands.h"
#include "cmd/placeholder.h"

namespace kitbag::cmd {

std::unique_ptr<cli::Command> makeFlannel() {
  return placeholderCommand("flannel", "Build Flannel resources",
                            "Build and prepare Flannel network resources.",
                            "Building Flannel resources...");
}

}  // namespace kitbag::cmd
