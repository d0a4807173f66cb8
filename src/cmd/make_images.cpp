// `make images`: walks the image catalogue in order, obtaining each image (present, pulled or
// from its fallback) and saving it as one archive in the bundle. The first failing row ends
// the command with that row's error, unchanged; archives already written stay.
#include "cmd/make_images.h"

#include <optional>

#include "cmd/bundle.h"
#include "cmd/commands.h"
#include "cmd/image_catalogue.h"
#include "cmd/progress.h"
#include "core/fs.h"
#include "core/path.h"
#include "logger/status_line.h"
#include "maker/maker.h"
#include "opt/opt.h"

namespace kitbag::cmd {
namespace {

Status prepareImageDir(cli::Command&, const std::vector<std::string>&) {
  return createImageDir(opt::Cfg.Make.Dir);
}

Status runImages(cli::Command& cmd, const std::vector<std::string>&) {
  return saveCatalogue(cmd.context(), opt::Cfg.Make.Dir);
}

}  // namespace

Status createImageDir(std::string_view bundleDir) { return makeDirAll(imageDir(bundleDir), 0755); }

Status saveCatalogue(Context& ctx, std::string_view bundleDir) {
  std::vector<Images> rows = imageCatalogue();
  for (Images& row : rows) {
    row.Save = joinPath({imageDir(bundleDir), row.Save});
  }
  // Erased before the command returns, so an error report starts on a clean line.
  logger::StatusLine line;
  ImagesProgress progress(line, static_cast<int>(rows.size()));
  std::optional<ScopedHeartbeat> heartbeat;
  if (line.active())
    heartbeat.emplace(
        ctx, [&] { progress.tick(); }, kHeartbeat);
  const maker::ImageStepReport onStep = [&](maker::ImageStep step, const std::string& ref) {
    progress.step(step, ref);
  };

  const maker::maker m = maker::NewMaker();
  int number = 0;
  for (const Images& row : rows) {
    std::vector<maker::ImageOpt> opts = {maker::WithImageFallback({row.Fallback}),
                                         maker::WithImageSave(row.Save)};
    if (row.Force) opts.push_back(maker::WithImageForcePull());
    progress.startRow(++number, row.Name,
                      row.Force ? maker::ImageStep::kPulling : maker::ImageStep::kChecking);
    if (Status st = m.Image(ctx, row.Name, opts, onStep)) return st;
  }
  return std::nullopt;
}

std::unique_ptr<cli::Command> makeImages() {
  auto cmd =
      std::make_unique<cli::Command>("images", "Build and pull Docker images",
                                     "Build and pull all required Docker images for the project.");
  cmd->preRun = prepareImageDir;
  cmd->run = runImages;
  return cmd;
}

}  // namespace kitbag::cmd
