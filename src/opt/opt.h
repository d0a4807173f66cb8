// The options record: every setting kitbag takes, filled from the command line alone. It is
// written while flags are declared and parsed, and only read afterwards.
#pragma once

#include <string>

namespace kitbag::opt {

// Settings of the make command and its subcommands.
struct MakeConfig {
  bool DisableDependencyCheck = false;
  std::string Dir;
  bool InsecureSkipVerify = false;
};

struct config {
  bool Debug = false;
  MakeConfig Make;
};

// The one options record of the process.
extern config Cfg;

}  // namespace kitbag::opt
