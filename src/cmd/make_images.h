// `make images`: obtains every catalogue image and saves it under <dir>/dependency/image.
#pragma once

#include <memory>

#include "cli/command.h"

namespace kitbag::cmd {

// The `images` subcommand of `make`: its pre-run hook creates the image directory, its run
// action processes the catalogue in order and stops at the first failing row.
std::unique_ptr<cli::Command> makeImages();

}  // namespace kitbag::cmd
