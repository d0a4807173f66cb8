#include "logger/default.h"

#include <unistd.h>

#include <cstdlib>

namespace kitbag::logger {

namespace {

// Decided once, before main runs, as the logger's contract says.
const bool kColour =
    colourWanted(std::getenv("NO_COLOR"), std::getenv("TERM"), isatty(STDOUT_FILENO) == 1);

}  // namespace

bool colourEnabled() { return kColour; }

Logger& DefaultLogger() {
  static Logger instance("%Y-%m-%dT%H:%M:%S", LogLevelInfo);
  return instance;
}

}  // namespace kitbag::logger
