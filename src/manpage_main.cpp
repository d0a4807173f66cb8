// Build-time tool: prints kitbag's man page, generated from the same command tree as --help.
#include <cstdio>

#include "cli/manpage.h"
#include "cmd/commands.h"
#include "cmd/manual.h"

int main() {
  const auto root = kitbag::cmd::rootCmd();
  const std::string page = kitbag::cli::manPage(*root, kitbag::cmd::manual(KITBAG_VERSION));
  return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() ? 0 : 1;
}
