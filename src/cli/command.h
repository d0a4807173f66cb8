// Command descriptors: the tree the command-line layer parses into. A command is data (names,
// texts, hooks, flags); behaviour lives in the hooks that each command's constructor installs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/completion_directive.h"
#include "core/context.h"
#include "core/error.h"

namespace kitbag::cli {

class Command;

// A pre-run hook or run action: the command being run and its positional arguments.
using Action = std::function<Status(Command& cmd, const std::vector<std::string>& args)>;

enum class FlagKind { kBool, kString };

// Whether a flag is inherited by all descendants of the command that declares it.
enum class FlagScope { kLocal, kPersistent };

// A long-only flag ("--name") bound to a field of the options record.
struct Flag {
  std::string name;
  FlagKind kind;
  std::string usage;
  std::string defaultText;
  bool* boolTarget = nullptr;
  std::string* stringTarget = nullptr;
  // What completion offers for a string flag's value.
  CompletionDirective valueCompletion = CompletionDirective::kWords;
};

class Command {
 public:
  Command(std::string name, std::string shortText, std::string longText);

  std::string name;
  std::vector<std::string> aliases;
  std::string shortText;   // one-line description shown in command lists
  std::string longText;    // shown at the top of the command's help
  std::string example;     // optional lines shown under "Examples:" in help
  std::string manualNote;  // optional paragraph the man page adds to the command's entry
  Action persistentPreRun;
  Action preRun;
  Action run;
  bool hidden = false;  // left out of help, suggestions and completion
  // No flag parsing: every word after the command's own is a positional argument.
  bool passArgsThrough = false;
  // Its positional arguments name a command, word by word from the root (as help's do).
  bool argsNameCommand = false;

  // Declares a flag and stores its default into the target now.
  void addBoolFlag(FlagScope scope, std::string flagName, bool* target, bool defaultValue,
                   std::string usage);
  void addStringFlag(FlagScope scope, std::string flagName, std::string* target,
                     std::string defaultValue, std::string usage,
                     CompletionDirective valueCompletion = CompletionDirective::kWords);

  Command& addCommand(std::unique_ptr<Command> child);

  Command* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& commands() const { return children_; }
  const std::vector<Flag>& localFlags() const { return local_; }
  const std::vector<Flag>& persistentFlags() const { return persistent_; }

  // Names the command by its own name or one of its aliases (exact, case-sensitive).
  bool answersTo(const std::string& word) const;
  Command* findChild(const std::string& word) const;

  // "kitbag make images": the names from the root down.
  std::string commandPath() const;

  // The command's own context, or the nearest ancestor's. Every command under a root that was
  // given a context has one.
  Context& context() const;
  void setContext(Context& ctx) { ctx_ = &ctx; }

 private:
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<Flag> local_;
  std::vector<Flag> persistent_;
  Command* parent_ = nullptr;
  Context* ctx_ = nullptr;
};

}  // namespace kitbag::cli
