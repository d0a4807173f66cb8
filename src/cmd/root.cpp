// The root command: its --debug flag and hook, and the assembly of the whole tree.
#include "cmd/root.h"

#include "cli/execute.h"
#include "cmd/commands.h"
#include "logger/default.h"
#include "opt/opt.h"

namespace kitbag::cmd {

namespace {

// Without the debug setting the log level stays as it is; nullopt, meaning no error, is returned
// either way.
Status rootHook(cli::Command&, const std::vector<std::string>&) {
  if (opt::Cfg.Debug) {
    logger::SetLogLevel(logger::LogLevelDebug);
    logger::Warn("running in debug mode");
  }
  return std::nullopt;
}

}  // namespace

// Each call builds a new tree owned by the caller, but the debug flag of every tree is bound to
// the one global opt::Cfg.Debug, which rootHook reads.
std::unique_ptr<cli::Command> rootCmd() {
  auto root = std::make_unique<cli::Command>(
      "kitbag", "Kitbag is a tool for building and installing orion2",
      "A tool for managing build and installation workflows for orion2.");
  root->persistentPreRun = rootHook;
  root->addBoolFlag(cli::FlagScope::kPersistent, "debug", &opt::Cfg.Debug, false,
                    "Enable debug mode");
  root->example =
      "  kitbag make images --dir /srv/bundle\n"
      "  kitbag make binaries --dir /srv/bundle\n"
      "  kitbag --debug make images";
  root->addCommand(makeCmd());
  root->addCommand(installCmd());
  cli::addDefaultCommands(*root);
  return root;
}

Status Execute(Context& ctx, const std::vector<std::string>& args) {
  std::unique_ptr<cli::Command> root = rootCmd();
  // The context has to be attached before execute runs the tree, which this function owns until
  // execute has returned.
  root->setContext(ctx);
  return cli::execute(*root, args);
}

}  // namespace kitbag::cmd
