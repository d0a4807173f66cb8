// The forced end of kitbag that a second interrupt asks for: the external program that runs is
// killed, a live display is taken off the terminal, and one line on standard error says why
// kitbag stopped, so the shell's prompt starts on a clean line after it.
#pragma once

#include <string_view>

namespace kitbag {

// Takes a live display off the terminal for good. Runs on the signal watcher's thread while the
// work goes on (or on whichever thread ran out of memory), so it may only touch what is safe to
// touch from there, and never waits long on the work: a write of the work's that a stalled
// terminal holds up must not keep kitbag from ending.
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
