#include "cmd/make_binaries.h"

#include <optional>

#include "archiver/archiver.h"
#include "cmd/bundle.h"
#include "cmd/commands.h"
#include "cmd/progress.h"
#include "core/fs.h"
#include "http/curl_client.h"
#include "kitbag/binaries_sha256.h"
#include "kitbag/endpoints.h"
#include "logger/default.h"
#include "logger/status_line.h"
#include "opt/opt.h"

namespace kitbag::cmd {

namespace {

Status prepareBinDir(cli::Command&, const std::vector<std::string>&) {
  return makeDirAll(binDir(opt::Cfg.Make.Dir), 0755);
}

// Without the opt-out the command supplies a client that verifies the server against the
// system's trust store; with it the archiver makes its own client that skips verification.
archiver::Option verifyingClient() {
  return [](archiver::Options& o) {
    o.HTTPClient = http::newCurlClient(http::CurlClientConfig{.verifyPeer = true});
  };
}

Status runBinaries(cli::Command& cmd, const std::vector<std::string>&) {
  const std::string dest = binDir(opt::Cfg.Make.Dir);
  // The list starts with exactly one of the two TLS choices, so a verifying client is supplied
  // unless the flag turned verification off.
  std::vector<archiver::Option> opts = {
      opt::Cfg.Make.InsecureSkipVerify ? archiver::WithInsecureSkipVerify() : verifyingClient()};
  // The pin is optional: with an empty value no checksum option is passed.
  if (!pinned::kBinariesSha256.empty()) {
    opts.push_back(archiver::WithSha256(std::string(pinned::kBinariesSha256)));
  }
  const std::string url = tarURL();
  logger::Info("开始准备 k8s 二进制文件...");
  logger::Debug("下载地址: %s", url);
  logger::Debug("目标目录: %s", dest);
  logger::Info("正在下载二进制文件...");

  if (Status st = downloadShowingStatus(cmd.context(), url, dest, std::move(opts))) {
    logger::Info("❌ 下载并解压二进制文件失败");
    return st;
  }
  logger::Info("✅ 成功下载并解压二进制文件");
  return std::nullopt;
}

}  // namespace

// The locals are destroyed in reverse order, which matters here: the heartbeat goes first, while
// the progress object its callback uses still exists, and the progress goes before the line it
// draws on.
Status downloadShowingStatus(Context& ctx, const std::string& url, const std::string& dest,
                             std::vector<archiver::Option> opts) {
  // Erased before this returns, so the log line and error report after it start on a clean line.
  logger::StatusLine line;
  // The label is the part after the last slash, "k8s-bin.tar" for tarURL(). A URL without a slash
  // would be shown whole.
  BinariesProgress progress(line, url.substr(url.rfind('/') + 1));
  std::optional<ScopedHeartbeat> heartbeat;
  // With no active line neither the heartbeat nor the callbacks are set up, and the download runs
  // with the caller's options alone.
  if (line.active()) {
    heartbeat.emplace(
        ctx, [&] { progress.tick(); }, kHeartbeat);
    // These callbacks refer to the local progress object, so they must not be called after this
    // function returns.
    opts.emplace_back([&](archiver::Options& o) {
      o.OnTransfer = [&](std::int64_t received, std::int64_t total) {
        progress.transferred(received, total);
      };
      o.OnProgress = [&](const std::string& name, int files, int) { progress.entry(name, files); };
    });
  }
  return archiver::DownloadAndExtract(ctx, url, dest, opts);
}

// The manual page prints this same function's result, so the documented address follows any change
// made here.
std::string tarURL() {
  return "https://" + std::string(endpoints::kArtifactRepository) +
         ":443/artifactory/filestore/orion3/k8s-bin.tar";
}

std::unique_ptr<cli::Command> makeBinaries() {
  auto cmd = std::make_unique<cli::Command>("binaries", "Build binary files",
                                            "Build all required binary files for the project.");
  cmd->aliases = {"bin", "B"};
  cmd->preRun = prepareBinDir;
  cmd->run = runBinaries;
  cmd->addBoolFlag(cli::FlagScope::kLocal, "insecure-skip-verify",
                   &opt::Cfg.Make.InsecureSkipVerify, false,
                   "Skip verification of the download server's TLS certificate (insecure)");
  return cmd;
}

}  // namespace kitbag::cmd
