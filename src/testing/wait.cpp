/*
 * Polls a condition between short sleeps; only the sleeps count against the limit, not the time
 * the condition takes.
 */
#include "testing/wait.h"

#include <thread>

namespace kitbag::testing {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds kStep(10);
  for (auto left = limit; left > std::chrono::milliseconds::zero(); left -= kStep) {
    if (done()) return true;
    std::this_thread::sleep_for(kStep);
  }
  // Even a limit of zero asks once.
  return done();
}

}  // namespace kitbag::testing
