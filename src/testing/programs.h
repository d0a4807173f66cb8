// Real programs the tests run: whether one is installed, running one and waiting for it, and
// whether a missing one is a failure (under CI) rather than a reason to skip.
#pragma once

#include <string>
#include <vector>

namespace kitbag::testing {

// True when `program` is on the search path.
bool haveProgram(const std::string& program);

// Runs `argv` (found on the search path) in `cwd`, standard output to `stdoutPath` when given,
// and waits for it; returns its exit status (-1 when it could not run or was killed).
int run(const std::vector<std::string>& argv, const std::string& cwd = "",
        const std::string& stdoutPath = "");

// True in CI, where a missing tool is a failure rather than a reason to skip.
bool inCI();

}  // namespace kitbag::testing
