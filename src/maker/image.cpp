// Obtaining one image: presence test, primary pull, fallbacks with retag, then the save, which
// runs whatever happened before and so decides the result when asked for. Docker failures are
// returned unwrapped; intermediate ones are logged at Debug only. A failed save leaves no
// temporary file of its own in the archive's directory.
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

Status maker::Image(const Context& ctx, const std::string& name, const std::vector<ImageOpt>& opts,
                    const ImageStepReport& onStep) const {
  const auto step = [&onStep](ImageStep s, const std::string& reference) {
    if (onStep) onStep(s, reference);
  };
  logger::Info("开始获取镜像: %s", name);
  imageOpt opt;
  for (const ImageOpt& apply : opts) apply(opt);
  logger::Debug("maker.Image: name = %s, opt = %#v", name, opt);

  Status result;
  bool obtained = false;
  if (!opt.ForcePull) step(ImageStep::kChecking, name);
  if (!opt.ForcePull && !checkCommand(ctx, "docker", "image", "inspect", name)) {
    logger::Info("镜像 %s 已存在", name);
    obtained = true;
  }
  if (!obtained) {
    step(ImageStep::kPulling, name);
    result = checkCommand(ctx, "docker", "pull", name);
    if (!result) {
      logger::Info("成功获取镜像: %s", name);
      obtained = true;
    } else {
      logger::Debug("获取原始镜像 %s 失败： %v", name, *result);
    }
  }
  if (!obtained) {
    for (const std::string& fallback : opt.Fallbacks) {
      logger::Info("开始获取镜像: %s (%s)", name, fallback);
      step(ImageStep::kPullingFallback, fallback);
      if ((result = checkCommand(ctx, "docker", "pull", fallback))) {
        logger::Debug("获取镜像 %s (%s) 失败: %v", name, fallback, *result);
        continue;
      }
      step(ImageStep::kTagging, fallback);
      if ((result = checkCommand(ctx, "docker", "tag", fallback, name))) {
        logger::Debug("重命名镜像 %s => %s 失败: %s", fallback, name, result->text());
        continue;
      }
      logger::Info("成功获取镜像: %s (%s)", name, fallback);
      break;
    }
  }

  if (!opt.Save.empty()) {
    logger::Debug("保存镜像 %s 到 %s", name, opt.Save);
    step(ImageStep::kSaving, name);
    // Taken before the save, so that no file that was already there is ever touched.
    const std::vector<std::string> before = saveLeftovers(opt.Save);
    result = checkCommand(ctx, "docker", "save", "-o", opt.Save, name);
    if (result) {
      logger::Debug("保存镜像 %s 到 %s 失败: %v", name, opt.Save, *result);
      removeNewSaveLeftovers(opt.Save, before);
    } else {
      logger::Info("镜像 %s 保存到 %s 成功", name, opt.Save);
    }
  }
  if (opt.IgnoreFailure) return std::nullopt;
  return result;
}

}  // namespace kitbag::maker
