// A fresh directory under TMPDIR for one test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace kitbag::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();  // removes the tree, first undoing directory modes that would stop the removal
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

}  // namespace kitbag::testing
