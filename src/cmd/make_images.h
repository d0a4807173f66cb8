// `make images`: obtains every catalogue image and saves it under <dir>/dependency/image.
#pragma once

#include <memory>
#include <string_view>

#include "cli/command.h"
#include "core/context.h"
#include "core/error.h"

namespace kitbag::cmd {

// The `images` subcommand of `make`: its pre-run hook creates the image directory, its run
// action processes the catalogue in order and stops at the first failing row.
std::unique_ptr<cli::Command> makeImages();

// The pre-run hook's work: creates <bundleDir>/dependency/image with its parents.
Status createImageDir(std::string_view bundleDir);

// The run action's work: obtains and saves every catalogue row in order into
// <bundleDir>/dependency/image, stopping at the first failing row with its error.
Status saveCatalogue(Context& ctx, std::string_view bundleDir);

}  // namespace kitbag::cmd
