// Implementation of the maker test helpers.
#include "maker/test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace kitbag::maker::testing {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Copied before the change below, which may invalidate the pointer; saved_ stays empty if the
  // variable was unset, so the destructor unsets it again.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

void writeFile(const std::string& path, const std::string& text, unsigned mode) {
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
  // Set after the stream has closed, and by chmod so that the umask cannot remove bits.
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string stripColour(const std::string& text) {
  // Matches only sequences ending in "m": "\x1b[1;31mERR\x1b[0m" becomes "ERR".
  static const std::regex sgr("\x1b\\[[0-9;]*m");
  return std::regex_replace(text, sgr, "");
}

}  // namespace kitbag::maker::testing
