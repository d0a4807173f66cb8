/*
 * Hands each text to writeAll in one call; a nonzero error number becomes a Status for stdout and
 * is dropped for stderr.
 */
#include "cli/output.h"

#include <unistd.h>

#include "core/cancellable_write.h"
#include "core/fs.h"

namespace kitbag::cli {

Status writeStdout(std::string_view text) {
  if (const int err = writeAll(STDOUT_FILENO, text); err != 0) {
    return osError("write", "/dev/stdout", err);
  }
  return std::nullopt;
}

void writeStderr(std::string_view text) { writeAll(STDERR_FILENO, text); }

}  // namespace kitbag::cli
