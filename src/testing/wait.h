// The one bounded poll of the unit tests, for a state that no event announces.
#pragma once

#include <chrono>
#include <functional>

namespace kitbag::testing {

// Asks `done` every 10 ms until it says yes or `limit` has passed; its last answer.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kitbag::testing
