// The script of a stand-in program: kitbag finds it on a search path that holds only the
// stand-ins, so that a program the test leaves out is not found, while the script itself runs
// the system's tools from a search path of its own.
#pragma once

#include <string>

namespace kitbag::testing {

// A bash script named `name` that runs `body` under `set -euo pipefail`. A command of its own
// that fails (a tool not found, exit status 127, included) or an unset variable ends it with
// that status and appends a line naming the command to `errorLog`; it ends with a status of its
// choice only by `exit N`.
std::string standInScript(const std::string& name, const std::string& errorLog,
                          const std::string& body);

// Fails the running test with the lines of `errorLog`, the stand-ins that failed by themselves.
void expectNoStandInErrors(const std::string& errorLog);

}  // namespace kitbag::testing
