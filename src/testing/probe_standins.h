// Stand-in programs for the dependency check's probes on a temporary search path: each records
// "NAME ARGS" and prints on both streams, so a test sees which probes ran, in which order, and
// that their output stays hidden.
#pragma once

#include <string>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace kitbag::testing {

// While it lives, PATH names only its bin directory, which holds the programs added so far;
// they run the system's tools, and a failure of their own fails the test
// (testing/standin_script.h).
class ProbeStandIns {
 public:
  ProbeStandIns();
  ~ProbeStandIns();
  ProbeStandIns(const ProbeStandIns&) = delete;
  ProbeStandIns& operator=(const ProbeStandIns&) = delete;
  const std::string& dir() const { return tmp_.path(); }
  // NAME exits with `status`.
  void add(const std::string& name, int status);
  // NAME announces itself on the FIFO startedFifo() and sleeps until killed; false when the
  // FIFO could not be made.
  [[nodiscard]] bool addHanging(const std::string& name);
  std::string startedFifo() const { return dir() + "/started"; }
  // One "NAME ARGS" line per call, in order.
  std::string calls() const;

 private:
  void write(const std::string& name, const std::string& tail);
  std::string errorLog() const { return dir() + "/standin-errors"; }
  TempDir tmp_;
  ScopedEnv path_;
};

}  // namespace kitbag::testing
