// The work of `make images`: obtains every catalogue image and saves it under
// <dir>/dependency/image.
#pragma once

#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace kitbag::cmd {

// The pre-run hook's work: creates <bundleDir>/dependency/image with its parents.
Status createImageDir(std::string_view bundleDir);

// The run action's work: obtains and saves every catalogue row in order into
// <bundleDir>/dependency/image, stopping at the first failing row with its error.
Status saveCatalogue(Context& ctx, std::string_view bundleDir);

}  // namespace kitbag::cmd
