/*
 * Points a descriptor at a temporary file and puts the saved duplicate back on take() or
 * destruction, whichever comes first.
 */
#include "testing/fd_capture.h"

#include <unistd.h>

namespace kitbag::testing {

FdCapture::FdCapture(int fd) : fd_(fd), file_(std::tmpfile()), saved_(dup(fd)) {
  std::fflush(nullptr);
  if (file_ != nullptr) dup2(fileno(file_), fd_);
}

FdCapture::~FdCapture() {
  restore();
  if (file_ != nullptr) std::fclose(file_);
}

void FdCapture::restore() {
  if (saved_ < 0) return;
  // Buffered text must go out while fd_ still leads to the file, or it would miss the capture.
  std::fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
}

std::string FdCapture::take() {
  restore();
  std::string out;
  if (file_ == nullptr) return out;
  std::rewind(file_);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
  return out;
}

}  // namespace kitbag::testing
