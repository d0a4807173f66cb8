// The forced end of kitbag that a second interrupt asks for: the external program that runs is
// killed, a live display is taken off the terminal, and one line on standard error says why
// kitbag stopped, so the shell's prompt starts on a clean line after it.
#pragma once

#include <string_view>

namespace kitbag {

// Takes a live display off the terminal. Runs on the signal watcher's thread while the work
// goes on, so it may only read what is safe to read from there (atomics).
using ForcedExitCleanup = void (*)();

// Sets the cleanup that forcedExit runs; nullptr for none.
void setForcedExitCleanup(ForcedExitCleanup cleanup);

// Kills the registered program, runs the cleanup, writes `report` to standard error and ends
// the process with status 1, from any thread.
[[noreturn]] void forcedExit(std::string_view report = "Error: interrupted\n");

// The new-handler: memory that cannot be had ends kitbag the same way, with "Error: out of
// memory", from whatever frame asked for it (a callback called from C code could not pass an
// exception on).
[[noreturn]] void outOfMemory();

}  // namespace kitbag
