// The maker: the handle on which kitbag's container work hangs. It holds no state; any number
// may exist and they are interchangeable. Every operation runs its programs through the tool
// runner, bound to the context it is given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "maker/image.h"
#include "maker/tool_runner.h"

namespace kitbag::maker {

class maker {
 public:
  // Runs `wget --version`, `tar --version` and `docker info` in turn; the first failure is
  // returned wrapped as "<tool> 命令未找到: <cause>" and ends the check.
  Status DependencyCheck(const Context& ctx) const;

  // Makes the image `name` available in the local Docker store (present, pulled, or pulled
  // from a fallback and retagged), then saves it when asked. Returns the last step's failure.
  // `onStep`, when set, is told of each step before its command runs.
  Status Image(const Context& ctx, const std::string& name, const std::vector<ImageOpt>& opts = {},
               const ImageStepReport& onStep = {}) const;
};

// A maker; all are alike.
maker NewMaker();

// Runs the program `name` with the arguments `args` through the tool runner.
template <class... Args>
Status checkCommand(const Context& ctx, std::string_view name, const Args&... args) {
  const std::vector<std::string> list{std::string(args)...};
  return runTool(ctx, name, list);
}

}  // namespace kitbag::maker
