// Build-time tool: prints kitbag's man page, generated from the same command tree as --help.
// The page is the product, so a failed write or flush is reported and fails the build step.
#include <cerrno>
#include <cstdio>

#include "cli/manpage.h"
#include "cmd/commands.h"
#include "cmd/manual.h"
#include "core/fs.h"

int main() {
  const auto root = kitbag::cmd::rootCmd();
  const std::string page = kitbag::cli::manPage(*root, kitbag::cmd::manual(KITBAG_VERSION));
  errno = 0;
  if (std::fwrite(page.data(), 1, page.size(), stdout) == page.size() && std::fflush(stdout) == 0) {
    return 0;
  }
  const int err = errno != 0 ? errno : EIO;
  const std::string report = "Error: " + kitbag::osError("write", "/dev/stdout", err).text() + "\n";
  std::fputs(report.c_str(), stderr);
  return 1;
}
