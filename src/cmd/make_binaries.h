// `make binaries` (aliases bin, B): downloads the Kubernetes binaries archive from the
// artifact repository and unpacks it under <dir>/dependency/bin as it streams in.
#pragma once

#include <memory>
#include <string>

#include "archiver/archiver.h"
#include "cli/command.h"

namespace kitbag::cmd {

// DownloadAndExtract with `opts`, showing the status line while it works when standard error
// is a terminal.
Status downloadShowingStatus(Context& ctx, const std::string& url, const std::string& dest,
                             std::vector<archiver::Option> opts);

// The address of the binaries archive on the artifact repository this build was made for.
std::string tarURL();

// The `binaries` subcommand of `make` with its local --insecure-skip-verify flag.
std::unique_ptr<cli::Command> makeBinaries();

}  // namespace kitbag::cmd
