// The maker handle and the dependency check run before any make command works: the three tools
// are probed by exit status only, and the first failure names the missing tool in Chinese.
#include "maker/maker.h"

#include "logger/default.h"
#include "maker/program_lookup.h"

namespace kitbag::maker {

namespace {

// The check's error blames a missing command even when docker is there and only its daemon
// does not answer; a program that was found and exited non-zero tells kitbag that much.
void warnIfDaemonUnreachable(const Error& failure) {
  if (!exitStatus(failure)) return;
  Result<std::string> path = lookPathInEnvironment("docker");
  if (!path) return;
  logger::Warn(
      "在 %s 找到了 docker，但 docker info 失败: %v，Docker 守护进程可能已停止或无法连接 "
      "(检查 DOCKER_HOST 和套接字的权限)",
      *path, failure);
}

}  // namespace

maker NewMaker() { return maker{}; }

Status maker::DependencyCheck(const Context& ctx) const {
  if (Status st = checkCommand(ctx, "wget", "--version")) return wrap("wget 命令未找到", *st);
  if (Status st = checkCommand(ctx, "tar", "--version")) return wrap("tar 命令未找到", *st);
  if (Status st = checkCommand(ctx, "docker", "info")) {
    warnIfDaemonUnreachable(*st);
    return wrap("docker 命令未找到", *st);
  }
  return std::nullopt;
}

}  // namespace kitbag::maker
