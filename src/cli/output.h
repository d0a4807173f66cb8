// Unbuffered writes of whole texts to standard output or standard error, so help and error
// reports interleave correctly with log lines, which are written straight to the descriptor.
#pragma once

#include <string_view>

namespace kitbag::cli {

void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

}  // namespace kitbag::cli
