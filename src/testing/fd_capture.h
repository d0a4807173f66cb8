// Captures what is written to a file descriptor (standard output, where the logger writes)
// into a temporary file, for tests that check log lines.
#pragma once

#include <cstdio>
#include <string>

namespace kitbag::testing {

class FdCapture {
 public:
  explicit FdCapture(int fd);
  ~FdCapture();
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  // Stops capturing and returns what was written.
  std::string take();

 private:
  void restore();
  int fd_;
  std::FILE* file_;
  int saved_;
};

}  // namespace kitbag::testing
