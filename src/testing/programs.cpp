/*
 * Looks programs up on PATH, runs them as child processes and waits for their exit status.
 * haveProgram does one lookup, missingPrograms joins the names it does not find, and sha256sum
 * goes through run with the output sent to a file that is then read back. No state is kept between
 * calls, so a changed PATH takes effect at once.
 */
#include "testing/programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "testing/files.h"

extern char** environ;

namespace kitbag::testing {

bool haveProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

int run(const std::vector<std::string>& argv, const std::string& cwd,
        const std::string& stdoutPath) {
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which must stay unchanged until the spawn; the cast
  // only suits posix_spawnp's signature.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (!stdoutPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number directly instead of setting errno; without a child there
  // is nothing to wait for.
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool inCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

std::string missingPrograms(const std::vector<std::string>& programs) {
  std::vector<std::string> missing;
  for (const std::string& program : programs) {
    if (!haveProgram(program) &&
        std::find(missing.begin(), missing.end(), program) == missing.end()) {
      missing.push_back(program);
    }
  }
  std::string text;
  for (const std::string& m : missing) text += (text.empty() ? "" : ", ") + m;
  return text;
}

std::string sha256sum(const std::string& path, const std::string& scratch) {
  const std::string out = scratch + "/sha256sum.out";
  if (run({"sha256sum", path}, "", out) != 0) return {};
  // The tool prints 64 hex digits, then the file's name, which is cut off here.
  return readFile(out).substr(0, 64);
}

}  // namespace kitbag::testing
