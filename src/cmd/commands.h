// Constructors of kitbag's command tree, one per command, each returning the finished command:
// every command is declared here. A command file has a header of its own only for what else it
// offers (work that its unit tests or other files call).
#pragma once

#include <memory>

#include "cli/command.h"

namespace kitbag::cmd {

// The root `kitbag` with its persistent --debug flag, `make`, `install`, `help`, `completion`.
std::unique_ptr<cli::Command> rootCmd();

// `make` with its persistent flags and hook, and its subcommands.
std::unique_ptr<cli::Command> makeCmd();
// `make images`: its pre-run hook creates the image directory, its run action processes the
// catalogue in order and stops at the first failing row.
std::unique_ptr<cli::Command> makeImages();
// `make binaries` (aliases bin, B) with its local --insecure-skip-verify flag.
std::unique_ptr<cli::Command> makeBinaries();
std::unique_ptr<cli::Command> makeDebs();
std::unique_ptr<cli::Command> makeFlannel();
std::unique_ptr<cli::Command> makeLonghorn();
std::unique_ptr<cli::Command> makeMysql();
std::unique_ptr<cli::Command> makeRedis();

std::unique_ptr<cli::Command> installCmd();

}  // namespace kitbag::cmd
