// `make redis`: a placeholder for work not yet automated.
#include "cmd/commands.h"
#include "cmd/placeholder.h"

namespace kitbag::cmd {

std::unique_ptr<cli::Command> makeRedis() {
  return placeholderCommand("redis", "Build Redis resources",
                            "Build and prepare Redis cache resources.",
                            "Building Redis resources...");
}

}  // namespace kitbag::cmd
