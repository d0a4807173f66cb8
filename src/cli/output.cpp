#include "cli/output.h"

#include <unistd.h>

#include <cerrno>

namespace kitbag::cli {

namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing terminal
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void writeStdout(std::string_view text) { writeAll(STDOUT_FILENO, text); }
void writeStderr(std::string_view text) { writeAll(STDERR_FILENO, text); }

}  // namespace kitbag::cli
