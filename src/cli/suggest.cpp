/*
 * Builds the hints for mistyped words. Commands and flags share one rule of closeness, a
 * case-insensitive edit distance or prefix test. For an unknown flag the tree is searched first
 * for an exact declaration, and only without one are the names in scope compared, so a well-spelt
 * but misplaced flag is told its place and not given lookalikes.
 */
#include "cli/suggest.h"

#include <algorithm>
#include <cctype>

namespace kitbag::cli {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Levenshtein distance kept in two rows: prev[j] is the cost of turning the first i - 1 bytes of
// `a` into the first j of `b`. Swapped neighbours cost two edits, so "maek" is 2 from "make".
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t subst = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, subst});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

bool close(const std::string& word, const std::string& name) {
  const std::string w = lower(word);
  const std::string n = lower(name);
  // An empty word is a prefix of every name, so the prefix test leaves it out.
  return editDistance(w, n) <= 2 || (!w.empty() && n.starts_with(w));
}

// The first command under `root` (itself included) that declares a flag `name`.
const Command* declaring(const Command& root, const std::string& name, bool& persistent) {
  for (const bool p : {true, false}) {
    for (const Flag& f : p ? root.persistentFlags() : root.localFlags()) {
      if (f.name == name) {
        // Written only on a match; the caller must not read it when the result is null.
        persistent = p;
        return &root;
      }
    }
  }
  for (const auto& child : root.commands()) {
    if (const Command* c = declaring(*child, name, persistent)) return c;
  }
  return nullptr;
}

// "a", "a or b", "a, b or c".
std::string alternatives(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

std::string unknownFlagHint(const Command& root, const std::vector<const Flag*>& inScope,
                            const std::string& name) {
  bool persistent = false;
  if (const Command* owner = declaring(root, name, persistent)) {
    if (persistent) {
      return "it belongs to \"" + owner->commandPath() + "\" and its subcommands";
    }
    return "it belongs after \"" + owner->name + "\": " + owner->commandPath() + " --" + name;
  }
  std::vector<std::string> names;
  for (const Flag* f : inScope) {
    if (close(name, f->name)) names.push_back("--" + f->name);
  }
  // Tested separately because help is not among the flags in scope.
  if (close(name, "help")) names.emplace_back("--help");
  if (names.empty()) return "";
  return "did you mean " + alternatives(names) + "?";
}

std::vector<std::string> suggestCommands(const Command& parent, const std::string& word) {
  std::vector<std::string> out;
  for (const auto& c : parent.commands()) {
    if (c->hidden || c->name == "help") continue;
    if (close(word, c->name)) out.push_back(c->name);
  }
  return out;
}

}  // namespace kitbag::cli
