// Real programs the tests run: whether one is installed, running one and waiting for it, and
// whether a missing one is a failure (under CI) rather than a reason to skip.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kitbag::testing {

// True when `program` is on the search path.
bool haveProgram(const std::string& program);

// Runs `argv` (found on the search path) in `cwd`, standard output to `stdoutPath` when given,
// and waits for it; returns its exit status (-1 when it could not run or was killed).
int run(const std::vector<std::string>& argv, const std::string& cwd = "",
        const std::string& stdoutPath = "");

// The SHA-256 that `sha256sum` gives for the file at `path` (its output kept in `scratch`, a
// directory); empty when it could not run.
std::string sha256sum(const std::string& path, const std::string& scratch);

// True in CI, where a missing tool is a failure rather than a reason to skip.
bool inCI();

// The programs of `programs` that are not on the search path, each named once and separated by
// ", "; empty when all are there.
std::string missingPrograms(const std::vector<std::string>& programs);

}  // namespace kitbag::testing

// Ends the current test when programs it needs are missing (`missing` as missingPrograms gives
// it): a skip on a developer's machine, a failure under CI, where everything is installed.
#define KITBAG_NEED_PROGRAMS(missing)                                        \
  if (const std::string kitbagMissing = (missing); !kitbagMissing.empty()) { \
    if (::kitbag::testing::inCI()) FAIL() << "missing: " << kitbagMissing;   \
    GTEST_SKIP() << "not installed: " << kitbagMissing;                      \
  }
