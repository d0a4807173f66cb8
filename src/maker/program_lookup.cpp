// Search-path lookup. An executable regular file in an absolute entry wins; failing that, a
// relative match is reported as refused; failing that, a non-executable file of that name is
// returned so that starting it reports the system's reason (as shells do).
#include "maker/program_lookup.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/format.h"
#include "core/path.h"

namespace kitbag::maker {
namespace {

enum class Candidate { kNone, kExecutable, kNotExecutable };

Candidate inspect(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Candidate::kNone;
  return (st.st_mode & 0111) != 0 ? Candidate::kExecutable : Candidate::kNotExecutable;
}

Error execError(std::string_view name, std::string_view reason) {
  return Error("exec: " + quote(name) + ": " + std::string(reason));
}

}  // namespace

Result<std::string> lookPath(std::string_view name, std::optional<std::string_view> searchPath) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  if (!name.empty() && searchPath && !searchPath->empty()) {
    bool relativeMatch = false;
    std::optional<std::string> notExecutable;
    std::string_view rest = *searchPath;
    while (true) {
      const size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      if (dir.empty()) dir = ".";
      const std::string path = joinPath({dir, name});
      const Candidate found = inspect(path);
      const bool absolute = dir.front() == '/';
      if (found == Candidate::kExecutable) {
        if (absolute) return path;
        relativeMatch = true;
      } else if (found == Candidate::kNotExecutable && absolute && !notExecutable) {
        notExecutable = path;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (relativeMatch) {
      return execError(name, "cannot run executable found relative to current directory");
    }
    if (notExecutable) return *notExecutable;
  }
  return execError(name, "executable file not found in $PATH");
}

Result<std::string> lookPathInEnvironment(std::string_view name) {
  const char* searchPath = std::getenv("PATH");
  return lookPath(name, searchPath ? std::optional<std::string_view>(searchPath) : std::nullopt);
}

}  // namespace kitbag::maker
