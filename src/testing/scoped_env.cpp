/*
 * Saves a variable's old value before changing it, and on destruction puts that value back or
 * removes the variable.
 */
#include "testing/scoped_env.h"

#include <cstdlib>

namespace kitbag::testing {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Copied, since setenv may invalidate the pointer that getenv returned.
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

}  // namespace kitbag::testing
