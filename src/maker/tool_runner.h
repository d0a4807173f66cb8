// Runs one external program the way every tool of kitbag is run: found on the search path,
// started without a shell, its output discarded, bound to the cancellation context. Only the
// way it ended is reported.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace kitbag::maker {

// Runs `name` with exactly `args` and waits for it. Success means it exited with status 0.
// Failures: "context canceled" (not started), "signal: killed" (killed on cancellation),
// "signal: <name>", "exit status N", or a lookup or start failure.
Status runTool(const Context& ctx, std::string_view name, std::span<const std::string> args);

// The lower-case name of a signal as used in "signal: ..." texts ("interrupt", "killed").
std::string signalName(int signal);

}  // namespace kitbag::maker
