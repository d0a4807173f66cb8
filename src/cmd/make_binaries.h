// The work of `make binaries` (aliases bin, B): downloads the Kubernetes binaries archive
// from the artifact repository and unpacks it under <dir>/dependency/bin as it streams in.
#pragma once

#include <string>
#include <vector>

#include "archiver/archiver.h"
#include "core/context.h"
#include "core/error.h"

namespace kitbag::cmd {

// DownloadAndExtract with `opts`, showing the status line while it works when standard error
// is a terminal.
Status downloadShowingStatus(Context& ctx, const std::string& url, const std::string& dest,
                             std::vector<archiver::Option> opts);

// The address of the binaries archive on the artifact repository this build was made for.
std::string tarURL();

}  // namespace kitbag::cmd
