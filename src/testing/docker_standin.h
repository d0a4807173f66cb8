// A stand-in `docker` on a temporary search path that records its arguments and
// keeps a tiny image store in files, so the order of Docker commands can be checked without a
// daemon. Only exit statuses and argument lists matter to the code under test.
#pragma once

#include <string>
#include <vector>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace kitbag::testing {

// While it lives, PATH names only its bin directory; the script runs the system's tools and a
// failure of its own fails the test (testing/standin_script.h). docker image inspect R succeeds
// when R is in the store; docker pull R stores R unless R is marked failing (exits with the marked
// code) or hanging (announces itself on the FIFO startedFifo() and sleeps); docker tag A B copies A
// to B unless A is marked; docker save -o F R writes R and its origin into F and exits 21 when
// R is absent. Like docker, a save of a present R writes ".tmp-" F's name and its PID beside F
// first (older clients: ".docker_temp_" and the PID), holding it open while it writes, and
// renames it to F only on success; a marked save removes it before it fails, a hanging save
// leaves it, and a stalled save waits for proceedSave to say what it does. Any other call
// exits 64.
class DockerStandIn {
 public:
  DockerStandIn();
  ~DockerStandIn();
  DockerStandIn(const DockerStandIn&) = delete;
  DockerStandIn& operator=(const DockerStandIn&) = delete;
  const std::string& dir() const { return tmp_.path(); }
  void present(const std::string& ref);
  bool has(const std::string& ref) const;
  // The reference the stored image was pulled under ("preloaded" for present()).
  std::string origin(const std::string& ref) const;
  void failPull(const std::string& ref, int code);
  void failTag(const std::string& source, int code);
  void failSave(int code);
  void hangPull(const std::string& ref);
  void hangSave();
  // The save announces itself on startedFifo() with its temporary file written and held, and
  // waits for proceedSave.
  void stallSave();
  // Tells the stalled save to end with exit status `code`, leaving its temporary file ("leave")
  // or first renaming it to the archive ("rename", as a client whose stream was cut short
  // does). False when no save was waiting for it within 10 s.
  bool proceedSave(const std::string& how, int code);
  // The temporary file of the last save that wrote one.
  std::string saveTempFile() const;
  void useOlderTempNames();
  std::string startedFifo() const { return dir() + "/started"; }
  // One "ARGS" line per call, in order.
  std::vector<std::string> calls() const;
  void clearCalls();

 private:
  std::string storeFile(const std::string& ref) const;
  std::string errorLog() const { return dir() + "/standin-errors"; }
  void mark(const std::string& what, int code);
  TempDir tmp_;
  ScopedEnv path_;
};

}  // namespace kitbag::testing
