// The maker handle and the dependency check run before any make command works: the three tools
// are probed by exit status only, and the first failure names the missing tool in Chinese.
#include "maker/maker.h"

namespace kitbag::maker {

maker NewMaker() { return maker{}; }

Status maker::DependencyCheck(const Context& ctx) const {
  if (Status st = checkCommand(ctx, "wget", "--version")) return wrap("wget 命令未找到", *st);
  if (Status st = checkCommand(ctx, "tar", "--version")) return wrap("tar 命令未找到", *st);
  if (Status st = checkCommand(ctx, "docker", "info")) return wrap("docker 命令未找到", *st);
  return std::nullopt;
}

}  // namespace kitbag::maker
