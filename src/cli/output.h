// Unbuffered writes of whole texts to standard output or standard error, so help and error
// reports interleave correctly with log lines, which are written straight to the descriptor.
#pragma once

#include <string_view>

#include "core/error.h"

namespace kitbag::cli {

// For output that is the command's product (help, completion scripts): a failure is the
// command's failure, "write /dev/stdout: REASON".
[[nodiscard]] Status writeStdout(std::string_view text);
// Error reports: a failure here has nowhere left to be reported.
void writeStderr(std::string_view text);

}  // namespace kitbag::cli
