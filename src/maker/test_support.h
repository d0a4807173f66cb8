// Helpers shared by the maker tests: a temporary directory removed on exit, a scoped
// environment variable, an executable script writer and a capture of file descriptor 1.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "testing/fd_capture.h"
#include "testing/temp_dir.h"

namespace kitbag::maker::testing {

using kitbag::testing::FdCapture;
using kitbag::testing::TempDir;

// Sets (or, with nullopt, unsets) an environment variable until destroyed.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Writes `text` to `path` with the permission bits `mode`.
void writeFile(const std::string& path, const std::string& text, unsigned mode);
std::string readFile(const std::string& path);

// The text without terminal colour sequences.
std::string stripColour(const std::string& text);

}  // namespace kitbag::maker::testing
