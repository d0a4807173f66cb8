// Obtaining one image: presence test, primary pull, fallbacks with retag, then the save, which
// runs whatever happened before and so decides the result when asked for. Docker failures are
// returned unwrapped; intermediate ones are logged at Debug only. A failed save leaves nothing
// of its own in the archive's directory: no temporary file, no broken archive.
#include <utility>

#include "core/format.h"
#include "logger/default.h"
#include "maker/image_opt.h"
#include "maker/maker.h"
#include "maker/save_leftovers.h"

namespace kitbag::maker {

std::string dumpRecord(const imageOpt& opt) {
  return "maker.imageOpt{" + dumpField("Fallbacks", dumpValue(opt.Fallbacks)) + ", " +
         dumpField("IgnoreFailure", dumpValue(opt.IgnoreFailure)) + ", " +
         dumpField("ForcePull", dumpValue(opt.ForcePull)) + ", " +
         dumpField("Save", dumpValue(opt.Save)) + "}";
}

ImageOpt WithImageFallback(std::vector<std::string> fallbacks) {
  std::erase(fallbacks, std::string());
  return [list = std::move(fallbacks)](imageOpt& opt) { opt.Fallbacks = list; };
}

ImageOpt WithImageSave(std::string filename) {
  return [file = std::move(filename)](imageOpt& opt) { opt.Save = file; };
}

ImageOpt WithImageForcePull() {
  return [](imageOpt& opt) { opt.ForcePull = true; };
}

namespace {

void report(const ImageStepReport& onStep, ImageStep step, const std::string& reference) {
  if (onStep) onStep(step, reference);
}

// The image already in the store (unless a pull is forced) or pulled under its own name; the
// pull's failure otherwise.
Status obtainFromPrimary(const Context& ctx, const std::string& name, bool forcePull,
                         const ImageStepReport& onStep) {
  if (!forcePull) {
    report(onStep, ImageStep::kChecking, name);
    if (!checkCommand(ctx, "docker", "image", "inspect", name)) {
      logger::Info("镜像 %s 已存在", name);
      return std::nullopt;
    }
  }
  report(onStep, ImageStep::kPulling, name);
  Status pulled = checkCommand(ctx, "docker", "pull", name);
  if (pulled) {
    logger::Debug("获取原始镜像 %s 失败： %v", name, *pulled);
    return pulled;
  }
  logger::Info("成功获取镜像: %s", name);
  return std::nullopt;
}

// Pulls `fallback` and tags it as `name`; the failing command's error otherwise.
Status pullAndRetag(const Context& ctx, const std::string& name, const std::string& fallback,
                    const ImageStepReport& onStep) {
  report(onStep, ImageStep::kPullingFallback, fallback);
  if (Status st = checkCommand(ctx, "docker", "pull", fallback)) {
    logger::Debug("获取镜像 %s (%s) 失败: %v", name, fallback, *st);
    return st;
  }
  report(onStep, ImageStep::kTagging, fallback);
  if (Status st = checkCommand(ctx, "docker", "tag", fallback, name)) {
    logger::Debug("重命名镜像 %s => %s 失败: %s", fallback, name, st->text());
    return st;
  }
  return std::nullopt;
}

// Tries the fallbacks in order until one is pulled and retagged; the last one's failure when
// none is. `fallbacks` is not empty.
Status obtainFromFallback(const Context& ctx, const std::string& name,
                          const std::vector<std::string>& fallbacks,
                          const ImageStepReport& onStep) {
  Status last;
  for (const std::string& fallback : fallbacks) {
    logger::Info("开始获取镜像: %s (%s)", name, fallback);
    last = pullAndRetag(ctx, name, fallback, onStep);
    if (!last) {
      logger::Info("成功获取镜像: %s (%s)", name, fallback);
      break;
    }
  }
  return last;
}

// The client's own report of a full disk goes to the null device, and the save's failure is
// only an exit status. When the client failed by itself (not killed) and the kernel says the
// file system of the client's file has not one block left for it (fstatvfs, f_bavail, asked
// while that file is still held, so as the save met it), say so with the room and the size
// the file had reached. A file never seen (a save that failed at once) is not judged.
void warnIfNoRoom(const std::string& name, const std::string& file, const Error& failure,
                  const SaveLeftovers& leftovers) {
  if (!exitStatus(failure)) return;
  const std::optional<HeldFileRoom> room = leftovers.heldFileRoom();
  if (!room || !room->full) return;
  logger::Warn(
      "保存镜像 %s 到 %s 时磁盘空间不足: 文件系统只剩 %d 字节可用，保存的文件写到 %d 字节时失败",
      name, file, room->available, room->reached);
}

// Saves the image `name` as `file`; a failed save removes what its client wrote.
Status save(const Context& ctx, const std::string& name, const std::string& file,
            const ImageStepReport& onStep) {
  logger::Debug("保存镜像 %s 到 %s", name, file);
  report(onStep, ImageStep::kSaving, name);
  SaveLeftovers leftovers(file);
  const std::vector<std::string> args{"save", "-o", file, name};
  Status saved = runTool(ctx, "docker", args, &leftovers);
  if (saved) {
    logger::Debug("保存镜像 %s 到 %s 失败: %v", name, file, *saved);
    warnIfNoRoom(name, file, *saved, leftovers);
    leftovers.removeAfterFailure();
    return saved;
  }
  logger::Info("镜像 %s 保存到 %s 成功", name, file);
  return std::nullopt;
}

}  // namespace

Status maker::Image(const Context& ctx, const std::string& name, const std::vector<ImageOpt>& opts,
                    const ImageStepReport& onStep) const {
  logger::Info("开始获取镜像: %s", name);
  imageOpt opt;
  for (const ImageOpt& apply : opts) apply(opt);
  logger::Debug("maker.Image: name = %s, opt = %#v", name, opt);

  Status result = obtainFromPrimary(ctx, name, opt.ForcePull, onStep);
  if (result && !opt.Fallbacks.empty())
    result = obtainFromFallback(ctx, name, opt.Fallbacks, onStep);
  // The save runs whatever happened before, so when asked for it decides the result.
  if (!opt.Save.empty()) result = save(ctx, name, opt.Save, onStep);
  if (opt.IgnoreFailure) return std::nullopt;
  return result;
}

}  // namespace kitbag::maker
