// `make mysql`: a placeholder for work not yet automated.
#include "cmd/commands.h"
#include "cmd/placeholder.h"

namespace kitbag::cmd {

std::unique_ptr<cli::Command> makeMysql() {
  return placeholderCommand("mysql", "Build MySQL resources",
                            "Build and prepare MySQL database resources.",
                            "Building MySQL resources...");
}

}  // namespace kitbag::cmd
