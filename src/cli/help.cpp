#include "cli/help.h"

#include <algorithm>

#include "cli/parser.h"

namespace kitbag::cli {

namespace {

using Row = std::pair<std::string, std::string>;

std::string table(const std::vector<Row>& rows) {
  size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  std::string out;
  for (const auto& [left, right] : rows) {
    // At least three spaces separate the columns: with a longest left cell of 10, a cell of 4 gets
    // 10 - 4 + 3 = 9.
    out.append("  ").append(left).append(width - left.size() + 3, ' ').append(right).append("\n");
  }
  return out;
}

Row flagRow(const Flag& f) {
  std::string left = "    --" + f.name;
  std::string right = f.usage;
  // A bool flag's row shows no default: the flag alone sets it.
  if (f.kind == FlagKind::kString) {
    left += " string";
    if (const auto shown = shownDefault(f)) right += " (default " + *shown + ")";
  }
  return {left, right};
}

// The pointers are borrowed from the tree and valid only while it is unchanged.
std::vector<const Command*> visibleChildren(const Command& cmd) {
  std::vector<const Command*> out;
  for (const auto& c : cmd.commands()) {
    if (!c->hidden) out.push_back(c.get());
  }
  std::sort(out.begin(), out.end(),
            [](const Command* a, const Command* b) { return a->name < b->name; });
  return out;
}

// The "Flags:" table of the flags `cmd` declares (and --help) and the "Global Flags:" table of
// those it inherits, each sorted by name.
std::string flagTables(const Command& cmd) {
  std::vector<Row> own;
  std::vector<Row> inherited;
  for (const Flag* f : flagsInScope(cmd)) {
    const bool declaredHere =
        std::any_of(cmd.persistentFlags().begin(), cmd.persistentFlags().end(),
                    [f](const Flag& g) { return &g == f; }) ||
        std::any_of(cmd.localFlags().begin(), cmd.localFlags().end(),
                    [f](const Flag& g) { return &g == f; });
    (declaredHere ? own : inherited).push_back(flagRow(*f));
  }
  own.emplace_back("-h, --help", "help for " + cmd.name);
  auto byName = [](const Row& a, const Row& b) {
    return a.first.substr(a.first.find("--")) < b.first.substr(b.first.find("--"));
  };
  std::sort(own.begin(), own.end(), byName);
  std::sort(inherited.begin(), inherited.end(), byName);
  // Both tables share one column width so the descriptions line up across them.
  std::vector<Row> all = own;
  all.insert(all.end(), inherited.begin(), inherited.end());
  const std::string rendered = table(all);
  size_t split = 0;
  for (size_t i = 0; i < own.size(); ++i) split = rendered.find('\n', split) + 1;
  std::string out = "\nFlags:\n" + rendered.substr(0, split);
  if (!inherited.empty()) out += "\nGlobal Flags:\n" + rendered.substr(split);
  return out;
}

}  // namespace

std::optional<std::string> shownDefault(const Flag& f) {
  if (f.kind == FlagKind::kBool) return f.defaultText;
  if (f.defaultText.empty()) return std::nullopt;
  return "\"" + f.defaultText + "\"";
}

std::string usageText(const Command& cmd) {
  const std::string path = cmd.commandPath();
  const auto children = visibleChildren(cmd);
  std::string out = "Usage:\n";
  if (cmd.run) out += "  " + path + " [flags]\n";
  if (!children.empty()) out += "  " + path + " [command]\n";

  if (!cmd.aliases.empty()) {
    out += "\nAliases:\n  " + cmd.name;
    for (const auto& a : cmd.aliases) out += ", " + a;
    out += "\n";
  }
  if (!cmd.example.empty()) out += "\nExamples:\n" + cmd.example + "\n";
  if (!children.empty()) {
    std::vector<Row> rows;
    rows.reserve(children.size());
    for (const Command* c : children) rows.emplace_back(c->name, c->shortText);
    out += "\nAvailable Commands:\n" + table(rows);
  }

  out += flagTables(cmd);
  if (!children.empty()) {
    out += "\nUse \"" + path + " [command] --help\" for more information about a command.\n";
  }
  return out;
}

std::string helpText(const Command& cmd) {
  const std::string& description = cmd.longText.empty() ? cmd.shortText : cmd.longText;
  return description + "\n\n" + usageText(cmd);
}

}  // namespace kitbag::cli
