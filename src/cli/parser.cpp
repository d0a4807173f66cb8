/*
 * Parsing takes two passes over the same words. walkWords classifies each word and resolves the
 * command path without touching a flag target; parse then visits the words again, using the
 * recorded kinds to collect positionals and to store flag values through the targets. The walk has
 * to come first, because the flags that are legal at a word depend on the command the whole line
 * resolves to. parse stops at the first bad flag, and targets set by earlier words keep their new
 * values.
 */
#include "cli/parser.h"

#include <algorithm>
#include <optional>

#include "cli/suggest.h"
#include "core/utf8.h"

namespace kitbag::cli {

namespace {

const Flag* findFlag(const std::vector<const Flag*>& flags, const std::string& name) {
  for (const Flag* f : flags) {
    if (f->name == name) return f;
  }
  return nullptr;
}

// "--name" or "--name=value", split.
struct LongFlag {
  std::string name;
  std::optional<std::string> value;
};

LongFlag splitLongFlag(const std::string& word) {
  const size_t eq = word.find('=');
  if (eq == std::string::npos) return {word.substr(2), std::nullopt};
  // Only the first "=" splits: "--dir=a=b" gives the name "dir" and the value "a=b". "--dir="
  // gives an empty value, which still counts as present.
  return {word.substr(2, eq - 2), word.substr(eq + 1)};
}

Error invalidBool(const std::string& value, const std::string& name) {
  return Error("invalid argument \"" + value + "\" for \"--" + name +
               "\" flag: want true or false");
}

// The flags valid at one word: persistent flags of the whole path everywhere, the resolved
// command's local flags only once its word has been passed.
struct FlagsAt {
  std::vector<const Flag*> early;
  std::vector<const Flag*> late;
  size_t commandWord;  // index of the resolved command's word; 0 for the root
  bool atRoot;

  const std::vector<const Flag*>& at(size_t word) const {
    return atRoot || word > commandWord ? late : early;
  }
};

FlagsAt flagsAt(const WordWalk& walk) {
  // A path of length one has no command word, so the root's local flags must be valid from word 0
  // on; commandWord, which is 0 then, could not express that.
  FlagsAt f{{}, flagsInScope(*walk.path.back()), 0, walk.path.size() == 1};
  for (Command* c : walk.path) {
    for (const Flag& flag : c->persistentFlags()) f.early.push_back(&flag);
  }
  for (size_t i = 0; i < walk.kinds.size(); ++i) {
    // The last command word wins: "--debug make images" ends with commandWord 2, so local flags of
    // images start at word 3.
    if (walk.kinds[i] == WordKind::kCommand) f.commandWord = i;
  }
  return f;
}

// Applies one long flag; `value` is what followed "=" or the next word, if any. An unknown one
// is reported with a hint found in the tree under `root`.
Status applyLongFlag(const Command& root, const LongFlag& flag,
                     const std::vector<const Flag*>& flags, Invocation& inv) {
  if (flag.name == "help") {
    if (flag.value && !parseBool(*flag.value)) return invalidBool(*flag.value, "help");
    // An explicit false withdraws an earlier request: "-h --help=false" leaves help unset.
    inv.help = !flag.value || *parseBool(*flag.value);
    return std::nullopt;
  }
  const Flag* f = findFlag(flags, flag.name);
  if (f == nullptr) {
    const std::string hint = unknownFlagHint(root, flags, flag.name);
    return Error("unknown flag: --" + flag.name + (hint.empty() ? "" : " (" + hint + ")"));
  }
  if (f->kind == FlagKind::kBool) {
    const std::optional<bool> b = flag.value ? parseBool(*flag.value) : std::optional(true);
    if (!b) return invalidBool(*flag.value, flag.name);
    *f->boolTarget = *b;
    return std::nullopt;
  }
  if (!flag.value) return Error("flag needs an argument: --" + flag.name);
  *f->stringTarget = *flag.value;
  return std::nullopt;
}

// "-h" (also repeated, "-hh") is the only shorthand.
Status applyShorthand(const std::string& word, Invocation& inv) {
  // help is set only after the whole word has passed, so "-hx" reports 'x' and leaves it as it
  // was.
  for (size_t k = 1; k < word.size(); ++k) {
    if (word[k] != 'h') {
      // The whole character, not its first byte; a byte that starts none is shown alone.
      char32_t cp = 0;
      const std::size_t length = std::max<std::size_t>(utf8Length(word, k, cp), 1);
      return Error("unknown shorthand flag: '" + word.substr(k, length) + "' in " + word);
    }
  }
  inv.help = true;
  return std::nullopt;
}

}  // namespace

const Flag* findStringFlag(const Command& root, const std::string& name) {
  for (const auto* list : {&root.persistentFlags(), &root.localFlags()}) {
    for (const Flag& f : *list) {
      if (f.name == name && f.kind == FlagKind::kString) return &f;
    }
  }
  for (const auto& child : root.commands()) {
    if (const Flag* f = findStringFlag(*child, name)) return f;
  }
  return nullptr;
}

WordWalk walkWords(Command& root, const std::vector<std::string>& words) {
  WordWalk w{{&root}, {}, std::nullopt, false};
  // `resolving` ends at the first word that names no child, so later words cannot extend the path;
  // `rest` turns all remaining words into positionals.
  bool resolving = true, rest = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& a = words[i];
    if (rest) {
      w.kinds.push_back(WordKind::kPositional);
    } else if (a == "--") {
      w.kinds.push_back(WordKind::kDashDash);
      rest = true;
    } else if (a.size() > 2 && a.starts_with("--")) {
      w.kinds.push_back(WordKind::kLongFlag);
      // Without this lookup "/x" in "--dir /x make" would be tried as a command, become the stray
      // word and end the resolution before make is reached.
      if (a.find('=') != std::string::npos || findStringFlag(root, a.substr(2)) == nullptr)
        continue;
      if (i + 1 == words.size()) {
        w.valueMissing = true;
      } else {
        // The value is taken whatever it looks like, even "--debug" or "--". Pushing a second kind
        // and stepping over the word keeps kinds[i] aligned with words[i], which parse indexes in
        // parallel.
        w.kinds.push_back(WordKind::kFlagValue);
        ++i;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      w.kinds.push_back(WordKind::kShorthand);
    } else if (Command* child = resolving ? w.path.back()->findChild(a) : nullptr) {
      w.kinds.push_back(WordKind::kCommand);
      w.path.push_back(child);
      // Everything after such a command's word is its argument, flags included.
      rest = child->passArgsThrough;
    } else {
      if (resolving) w.stray = i;
      resolving = false;
      w.kinds.push_back(WordKind::kPositional);
    }
  }
  return w;
}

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
  // Inserting at the front turns the climb to the root into root-first order. findFlag takes the
  // first match, so of two persistent flags with one name the one nearest the root wins.
  for (const Command* c = &cmd; c != nullptr; c = c->parent()) chain.insert(chain.begin(), c);
  for (const Command* c : chain) {
    for (const Flag& f : c->persistentFlags()) flags.push_back(&f);
  }
  for (const Flag& f : cmd.localFlags()) flags.push_back(&f);
  return flags;
}

ParseResult parse(Command& root, const std::vector<std::string>& args) {
  const WordWalk walk = walkWords(root, args);
  Command* cmd = walk.path.back();
  // A stray word is an error only when the command has subcommands and no run action; otherwise it
  // becomes a positional. This comes before any flag is applied, so "--bogus nope" reports the
  // word and not the flag.
  if (walk.stray && !cmd->run && !cmd->commands().empty()) {
    return UnknownCommand{cmd, args[*walk.stray]};
  }
  const FlagsAt flags = flagsAt(walk);
  Invocation inv{cmd, {}, false};
  for (size_t i = 0; i < args.size(); ++i) {
    // A command that takes its words unparsed ignores the flags before its own word too.
    if (cmd->passArgsThrough && i <= flags.commandWord) continue;
    Status st;
    switch (walk.kinds[i]) {
      case WordKind::kCommand:
      // Skipped because the long flag before it has already taken this word as its value.
      case WordKind::kFlagValue:
      case WordKind::kDashDash:
        break;
      case WordKind::kPositional:
        inv.args.push_back(args[i]);
        break;
      case WordKind::kShorthand:
        st = applyShorthand(args[i], inv);
        break;
      case WordKind::kLongFlag: {
        LongFlag flag = splitLongFlag(args[i]);
        const bool valueNext = i + 1 < args.size() && walk.kinds[i + 1] == WordKind::kFlagValue;
        // With no word left there is no kFlagValue either, so the value stays unset and
        // applyLongFlag reports the missing argument.
        if (!flag.value && valueNext) flag.value = args[i + 1];
        st = applyLongFlag(root, flag, flags.at(i), inv);
        break;
      }
    }
    if (st) return FlagError{cmd, *st};
  }
  return inv;
}

}  // namespace kitbag::cli
