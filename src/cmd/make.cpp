// `make`: the persistent flags and hook shared by every bundle-building subcommand. The hook
// checks the external tools and creates the bundle directory before any subcommand works.
#include "cli/suggest.h"
#include "cmd/commands.h"
#include "cmd/placeholder.h"
#include "core/fs.h"
#include "logger/default.h"
#include "maker/maker.h"
#include "opt/opt.h"

namespace kitbag::cmd {

namespace {

// A Status that tests true carries an error, and std::nullopt means success, so the first failing
// step ends the hook with its own error.
Status makeHook(cli::Command& cmd, const std::vector<std::string>&) {
  // The level is set before anything else so that the debug messages further down are shown.
  if (opt::Cfg.Debug) {
    logger::SetLogLevel(logger::LogLevelDebug);
    logger::Warn("Running in debug mode");
  }
  // This early return also skips creating the base directory. The images and binaries subcommands
  // still get theirs, because their own preRun creates the subdirectory they write to.
  if (opt::Cfg.Make.DisableDependencyCheck) {
    logger::Info("Dependency check disabled");
    return std::nullopt;
  }
  // The check comes before the directory is made, so a failed check leaves no new bundle directory
  // behind.
  if (Status st = maker::NewMaker().DependencyCheck(cmd.context())) return st;
  if (Status st = makeDirAll(opt::Cfg.Make.Dir, 0755)) return st;
  logger::Debug("Running make prerun success");
  return std::nullopt;
}

constexpr char kLine[] = "Running make command...";

// A word after `make` that names none of its subcommands is taken as an argument of `make`
// itself, which succeeds having built nothing: a script would take that for success, so the
// word is named, with the commands close to it.
void warnIfNotACommand(const cli::Command& make, const std::vector<std::string>& args) {
  if (args.empty()) return;
  const std::string& word = args.front();
  const std::vector<std::string> close = cli::suggestCommands(make, word);
  if (close.empty()) {
    logger::Warn(
        "%q is not a command of %q, so nothing was built; see '%s --help' for its commands", word,
        make.commandPath(), make.commandPath());
    return;
  }
  std::string names;
  for (const std::string& name : close) names += (names.empty() ? "" : " or ") + name;
  logger::Warn("%q is not a command of %q, so nothing was built; did you mean %s?", word,
               make.commandPath(), names);
}

Status runMake(const cli::Command& make, const std::vector<std::string>& args) {
  warnIfNotACommand(make, args);
  return printLine(kLine);
}

}  // namespace

std::unique_ptr<cli::Command> makeCmd() {
  auto cmd = std::make_unique<cli::Command>("make", "Build the project",
                                            "Build the project using the specified configuration.");
  cmd->persistentPreRun = makeHook;
  cmd->manualNote =
      "Every make command first checks that wget, tar and a working Docker client are there "
      "and creates the bundle directory, unless --disable-dependency-check is given. Without a "
      "subcommand, make does only that and prints \"" +
      std::string(kLine) + "\".";
  cmd->run = [](cli::Command& self, const std::vector<std::string>& args) {
    return runMake(self, args);
  };
  cmd->addBoolFlag(cli::FlagScope::kPersistent, "disable-dependency-check",
                   &opt::Cfg.Make.DisableDependencyCheck, false, "Disable dependency check");
  cmd->addStringFlag(cli::FlagScope::kPersistent, "dir", &opt::Cfg.Make.Dir,
                     "/root/orion2-installation", "make base directory",
                     cli::CompletionDirective::kDirectories);
  cmd->example =
      "  kitbag make images --dir /srv/bundle\n"
      "  kitbag make bin --dir ./bundle --debug";
  cmd->addCommand(makeImages());
  cmd->addCommand(makeBinaries());
  cmd->addCommand(makeDebs());
  cmd->addCommand(makeFlannel());
  cmd->addCommand(makeLonghorn());
  cmd->addCommand(makeMysql());
  cmd->addCommand(makeRedis());
  return cmd;
}

}  // namespace kitbag::cmd
