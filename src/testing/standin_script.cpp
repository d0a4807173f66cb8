// The prelude every stand-in script starts with.
#include "testing/standin_script.h"

#include <gtest/gtest.h>

#include "testing/files.h"

namespace kitbag::testing {

// Under set -e a failing command ends the script, and the EXIT trap finds it in BASH_COMMAND.
// Status 0 and commands starting with "exit " are not logged: `exit 3` passes silently, while a
// failing `false` adds a line ending in "false: exit status 1". The log's path is pasted between
// single quotes, so it must not contain one.
std::string standInScript(const std::string& name, const std::string& errorLog,
                          const std::string& body) {
  return "#!/bin/bash\n"
         "set -euo pipefail\n"
         "PATH=/usr/bin:/bin\n"
         "standin_failed() {\n"
         "  local s=$?\n"
         "  [ \"$s\" -ne 0 ] || return 0\n"
         "  case $BASH_COMMAND in \"exit \"* | exit) return 0 ;; esac\n"
         "  echo \"stand-in " +
         name + " ($*): $BASH_COMMAND: exit status $s\" >>'" + errorLog +
         "'\n"
         "}\n"
         "trap 'standin_failed \"$@\"' EXIT\n" +
         body;
}

void expectNoStandInErrors(const std::string& errorLog) {
  const std::string errors = readFile(errorLog);
  EXPECT_EQ(errors, "") << "stand-ins failed by themselves";
}

}  // namespace kitbag::testing
