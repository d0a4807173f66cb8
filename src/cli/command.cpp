/*
 * Builds a tree of commands and answers lookups in it. Parents own their children, while each
 * child keeps a plain pointer upward, which commandPath and context follow toward the root.
 * Declaring a flag writes its default to the target at once and keeps the raw pointer, so the
 * target must stay valid while the flag is in use.
 */
#include "cli/command.h"

#include <algorithm>
#include <cstdlib>

namespace kitbag::cli {

Command::Command(std::string n, std::string s, std::string l)
    : name(std::move(n)), shortText(std::move(s)), longText(std::move(l)) {}

void Command::addBoolFlag(FlagScope scope, std::string flagName, bool* target, bool defaultValue,
                          std::string usage) {
  *target = defaultValue;
  Flag f{std::move(flagName),
         FlagKind::kBool,
         std::move(usage),
         defaultValue ? "true" : "false",
         target,
         nullptr,
         CompletionDirective::kWords};
  (scope == FlagScope::kPersistent ? persistent_ : local_).push_back(std::move(f));
}

void Command::addStringFlag(FlagScope scope, std::string flagName, std::string* target,
                            std::string defaultValue, std::string usage,
                            CompletionDirective valueCompletion) {
  *target = defaultValue;
  // The default was copied into the target above, so the parameter can be moved here.
  Flag f{std::move(flagName),     FlagKind::kString, std::move(usage),
         std::move(defaultValue), nullptr,           target,
         valueCompletion};
  (scope == FlagScope::kPersistent ? persistent_ : local_).push_back(std::move(f));
}

Command& Command::addCommand(std::unique_ptr<Command> child) {
  // Set before the move, which leaves child null. Descendants hold this address, so a command with
  // children must not be moved.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

bool Command::answersTo(const std::string& word) const {
  return word == name || std::find(aliases.begin(), aliases.end(), word) != aliases.end();
}

// Searches direct children only, hidden ones included; the first added wins when two share a word.
Command* Command::findChild(const std::string& word) const {
  for (const auto& c : children_) {
    if (c->answersTo(word)) return c.get();
  }
  return nullptr;
}

std::string Command::commandPath() const {
  return parent_ ? parent_->commandPath() + " " + name : name;
}

Context& Command::context() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->ctx_ != nullptr) return *c->ctx_;
  }
  // A command run outside a tree with a context is a programming error.
  std::abort();
}

}  // namespace kitbag::cli
