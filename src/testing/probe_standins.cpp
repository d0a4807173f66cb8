// The stand-in probe scripts.
#include "testing/probe_standins.h"

#include <sys/stat.h>

#include <filesystem>

#include "testing/files.h"
#include "testing/standin_script.h"

namespace kitbag::testing {

// tmp_ is declared before path_, so the directory exists when PATH is pointed into it, and PATH is
// restored before the directory goes.
ProbeStandIns::ProbeStandIns() : path_("PATH", tmp_.path() + "/bin") {
  std::filesystem::create_directories(dir() + "/bin");
  writeFile(dir() + "/calls", "", 0644);
}

ProbeStandIns::~ProbeStandIns() { expectNoStandInErrors(errorLog()); }

void ProbeStandIns::add(const std::string& name, int status) {
  write(name, "exit " + std::to_string(status) + "\n");
}

bool ProbeStandIns::addHanging(const std::string& name) {
  if (mkfifo(startedFifo().c_str(), 0600) != 0) return false;
  // Opening a FIFO for writing blocks until a reader opens it. With exec the sleep keeps the
  // script's process id, so killing that id ends it.
  write(name, "echo up > '" + startedFifo() + "'\nexec sleep 60\n");
  return true;
}

std::string ProbeStandIns::calls() const { return readFile(dir() + "/calls"); }

void ProbeStandIns::write(const std::string& name, const std::string& tail) {
  writeFile(dir() + "/bin/" + name,
            standInScript(name, errorLog(),
                          "echo \"" + name + " $*\" >> '" + dir() + "/calls'\necho 'output of " +
                              name + "'\necho 'errors of " + name + "' >&2\n" + tail),
            0755);
}

}  // namespace kitbag::testing
