/*
 * Ends the process at once from any thread: child killed, then hook, then report.
 */
#include "core/forced_exit.h"

#include <unistd.h>

#include <atomic>

#include "core/cancellable_write.h"
#include "core/running_child.h"

namespace kitbag {

namespace {

std::atomic<ForcedExitCleanup> cleanupHook{nullptr};

}  // namespace

void setForcedExitCleanup(ForcedExitCleanup cleanup) { cleanupHook = cleanup; }

void forcedExit(std::string_view report) {
  killRunningChildForGood();
  if (const ForcedExitCleanup cleanup = cleanupHook.load()) cleanup();
  writeWithoutWaiting(STDERR_FILENO, report);
  // Unlike exit(), this runs no atexit handlers or static destructors while other threads may
  // still work.
  _exit(1);
}

void outOfMemory() { forcedExit("Error: out of memory\n"); }

}  // namespace kitbag
