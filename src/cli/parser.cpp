#include "cli/parser.h"

#include <algorithm>
#include <optional>

namespace kitbag::cli {

namespace {

// Whether any command in the tree declares a string flag of this name. Used while the command
// path is still unknown, to tell a flag's value from a command word.
bool stringFlagAnywhere(const Command& c, const std::string& name) {
  for (const auto* list : {&c.persistentFlags(), &c.localFlags()}) {
    for (const Flag& f : *list) {
      if (f.name == name && f.kind == FlagKind::kString) return true;
    }
  }
  for (const auto& child : c.commands()) {
    if (stringFlagAnywhere(*child, name)) return true;
  }
  return false;
}

struct Resolved {
  std::vector<Command*> path;        // root first
  std::vector<size_t> wordIndex;     // index of each path element's word (root: 0, unused)
  std::optional<size_t> strayIndex;  // first word that named no subcommand
  std::optional<size_t> dashDash;    // index of a lone "--"
};

Resolved resolve(Command& root, const std::vector<std::string>& args) {
  Resolved r{{&root}, {0}, std::nullopt, std::nullopt};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      r.dashDash = i;
      break;
    }
    if (a.size() > 2 && a.starts_with("--")) {
      if (a.find('=') == std::string::npos && stringFlagAnywhere(root, a.substr(2))) ++i;
      continue;
    }
    if (a.size() > 1 && a[0] == '-') continue;
    Command* child = r.path.back()->findChild(a);
    if (child == nullptr) {
      r.strayIndex = i;
      break;
    }
    r.path.push_back(child);
    r.wordIndex.push_back(i);
  }
  return r;
}

// The length in bytes of the UTF-8 character at text[at], or 1 for a byte that starts none.
size_t utf8Length(const std::string& text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
  if (at + length > text.size()) return 1;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

const Flag* findFlag(const std::vector<const Flag*>& flags, const std::string& name) {
  for (const Flag* f : flags) {
    if (f->name == name) return f;
  }
  return nullptr;
}

}  // namespace

std::optional<bool> parseBool(const std::string& text) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == t) return true;
  }
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

std::vector<const Flag*> flagsInScope(const Command& cmd) {
  std::vector<const Flag*> flags;
  std::vector<const Command*> chain;
  for (const Command* c = &cmd; c != nullptr; c = c->parent()) chain.insert(chain.begin(), c);
  for (const Command* c : chain) {
    for (const Flag& f : c->persistentFlags()) flags.push_back(&f);
  }
  for (const Flag& f : cmd.localFlags()) flags.push_back(&f);
  return flags;
}

ParseResult parse(Command& root, const std::vector<std::string>& args) {
  Resolved r = resolve(root, args);
  Command* cmd = r.path.back();

  if (r.strayIndex && !cmd->run && !cmd->commands().empty()) {
    return UnknownCommand{cmd, args[*r.strayIndex]};
  }

  Invocation inv{cmd, {}, false};
  if (cmd->passArgsThrough) {
    for (size_t i = r.wordIndex.back() + 1; i < args.size(); ++i) inv.args.push_back(args[i]);
    return inv;
  }

  // Persistent flags of the whole path are valid everywhere; the command's local flags only
  // once its word has been passed.
  std::vector<const Flag*> early;
  for (Command* c : r.path) {
    for (const Flag& f : c->persistentFlags()) early.push_back(&f);
  }
  const std::vector<const Flag*> late = flagsInScope(*cmd);
  const size_t cmdWord = r.path.size() > 1 ? r.wordIndex.back() : 0;
  std::vector<size_t> pathWords(r.wordIndex.begin() + 1, r.wordIndex.end());

  const size_t end = r.dashDash.value_or(args.size());
  for (size_t i = 0; i < end; ++i) {
    const std::string& a = args[i];
    if (std::find(pathWords.begin(), pathWords.end(), i) != pathWords.end()) continue;
    if (a.size() > 2 && a.starts_with("--")) {
      const size_t eq = a.find('=');
      const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::optional<std::string> value;
      if (eq != std::string::npos) value = a.substr(eq + 1);
      const bool afterCmd = r.path.size() == 1 || i > cmdWord;
      if (name == "help") {
        if (value && !parseBool(*value)) {
          return FlagError{cmd, Error("invalid argument \"" + *value +
                                      "\" for \"--help\" flag: want true or false")};
        }
        inv.help = !value || *parseBool(*value);
        continue;
      }
      const Flag* f = findFlag(afterCmd ? late : early, name);
      if (f == nullptr) return FlagError{cmd, Error("unknown flag: --" + name)};
      if (f->kind == FlagKind::kBool) {
        if (!value) {
          *f->boolTarget = true;
          continue;
        }
        std::optional<bool> b = parseBool(*value);
        if (!b) {
          return FlagError{cmd, Error("invalid argument \"" + *value + "\" for \"--" + name +
                                      "\" flag: want true or false")};
        }
        *f->boolTarget = *b;
        continue;
      }
      if (!value) {
        if (i + 1 >= args.size()) {
          return FlagError{cmd, Error("flag needs an argument: --" + name)};
        }
        value = args[++i];
      }
      *f->stringTarget = *value;
      continue;
    }
    if (a.size() > 1 && a[0] == '-' && a[1] != '-') {
      for (size_t k = 1; k < a.size(); ++k) {
        if (a[k] != 'h') {
          return FlagError{cmd, Error("unknown shorthand flag: '" + a.substr(k, utf8Length(a, k)) +
                                      "' in " + a)};
        }
      }
      inv.help = true;
      continue;
    }
    if (a == "--") continue;
    inv.args.push_back(a);
  }
  if (r.dashDash) {
    for (size_t i = *r.dashDash + 1; i < args.size(); ++i) inv.args.push_back(args[i]);
  }
  return inv;
}

}  // namespace kitbag::cli
