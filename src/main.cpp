// Process entry: a cancellation context that the first SIGINT or SIGTERM cancels, then the
// command tree over the process arguments. Exit status 0 on success, 1 on any failure.
#include <string>
#include <vector>

#include "cmd/root.h"
#include "core/context.h"
#include "core/signal_watcher.h"
#include "logger/default.h"

int main(int argc, char** argv) {
  kitbag::logger::DefaultLogger();
  kitbag::Context ctx;
  kitbag::Status result;
  {
    kitbag::SignalWatcher watcher(ctx);
    result = kitbag::cmd::Execute(ctx, std::vector<std::string>(argv + 1, argv + argc));
  }
  return result ? 1 : 0;
}
