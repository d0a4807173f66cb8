#include "core/running_child.h"

#include <signal.h>
#include <unistd.h>

#include <mutex>

namespace kitbag {

namespace {

std::mutex registryLock;
pid_t registered = -1;

}  // namespace

RunningChild::RunningChild(pid_t pid) {
  std::lock_guard<std::mutex> lock(registryLock);
  registered = pid;
}

RunningChild::~RunningChild() {
  std::lock_guard<std::mutex> lock(registryLock);
  registered = -1;
}

void killRunningChildForGood() {
  // Held until the end: the registration cannot be dropped, nor the child reaped, meanwhile.
  registryLock.lock();
  if (registered > 0) kill(registered, SIGKILL);
}

}  // namespace kitbag
