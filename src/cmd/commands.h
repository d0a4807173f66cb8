// Constructors of kitbag's command tree, one per command, each returning the finished command.
#pragma once

#include <memory>

#include "cli/command.h"

namespace kitbag::cmd {

// The root `kitbag` with its persistent --debug flag, `make`, `install`, `help`, `completion`.
std::unique_ptr<cli::Command> rootCmd();

// `make` with its persistent flags and its subcommands.
std::unique_ptr<cli::Command> makeCmd();
std::unique_ptr<cli::Command> makeDebs();
std::unique_ptr<cli::Command> makeFlannel();
std::unique_ptr<cli::Command> makeLonghorn();
std::unique_ptr<cli::Command> makeMysql();
std::unique_ptr<cli::Command> makeRedis();

std::unique_ptr<cli::Command> installCmd();

}  // namespace kitbag::cmd
