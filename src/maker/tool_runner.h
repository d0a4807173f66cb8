// Runs one external program the way every tool of kitbag is run: found on the search path,
// started without a shell, its output discarded, bound to the cancellation context. Only the
// way it ended is reported.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace kitbag::maker {

// What a caller learns of the child while it runs, such as which files it holds open: once the
// child has ended, its descriptors are gone. When `wakeFd()` is readable the wait calls
// `look`, and it calls it once more just before a kill on cancellation; the child is alive (or
// at least unreaped) then, so its pid names it.
class ChildWatch {
 public:
  virtual ~ChildWatch() = default;
  // A descriptor whose readability means there may be something new to see; -1 for none.
  virtual int wakeFd() const = 0;
  virtual void look(pid_t child) = 0;
};

// Runs `name` with exactly `args` and waits for it, showing it to `watch` when one is given.
// Success means it exited with status 0. Failures: "context canceled" (not started),
// "signal: killed" (killed on cancellation), "signal: <name>", "exit status N", or a lookup
// or start failure.
Status runTool(const Context& ctx, std::string_view name, std::span<const std::string> args,
               ChildWatch* watch = nullptr);

// The code of a program that ran and exited non-zero, from runTool's "exit status N"; nullopt
// for every other failure (not found, not started, a signal, a cancellation).
std::optional<int> exitStatus(const Error& failure);

// The lower-case name of a signal as used in "signal: ..." texts ("interrupt", "killed").
std::string signalName(int signal);

}  // namespace kitbag::maker
