#include "cli/manpage.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "cli/help.h"
#include "cli/parser.h"

namespace kitbag::cli {

namespace {

// Text escaped for roff: backslashes, hyphens and leading control characters.
std::string roffEscape(const std::string& text) {
  // One pass over the input, so added backslashes are not escaped again; escaping a text twice
  // would spoil it.
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // A line that begins with "." or "'" would be taken as a request and vanish from the page. The
    // zero-width "\&" in front prevents that: ".x" becomes "\&.x".
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A bare hyphen may be typeset as a typographic one, which breaks options copied from the
      // page.
      out += "\\-";
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

// Works byte by byte; the unsigned char parameter matters because toupper is undefined for
// negative values.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// How plain text is laid out in roff: runs of indented lines (commands to type, layouts) are
// no-fill blocks, an empty line is a gap, every other line is filled text.
struct Layout {
  const char* blockStart;
  const char* blockEnd;
  const char* gap;
  bool unindent;  // an indented line loses its two leading spaces inside the block
};

// Calls `each` with every line of `text` without its newline: one more line than the text
// holds newlines, so a text ending in one ends in an empty line.
template <typename Each>
void forEachLine(std::string_view text, Each each) {
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    each(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

std::string laidOut(const std::string& text, const Layout& layout) {
  std::string out;
  bool inBlock = false;
  forEachLine(text, [&](std::string_view view) {
    const std::string line(view);
    const bool verbatim = line.starts_with("  ");
    if (verbatim != inBlock) out += verbatim ? layout.blockStart : layout.blockEnd;
    inBlock = verbatim;
    if (line.empty()) {
      out += layout.gap;
      return;
    }
    out += roffEscape(verbatim && layout.unindent ? line.substr(2) : line) + "\n";
  });
  if (inBlock) out += layout.blockEnd;
  return out;
}

// A section's text: paragraphs, and indented blocks set off from them.
std::string paragraphs(const std::string& text) {
  return laidOut(text, {".PP\n.RS 4\n.nf\n", ".fi\n.RE\n", ".PP\n", true});
}

// The text of a command's entry, within the entry's indentation: indented lines kept as they
// are.
std::string entryText(const std::string& text) {
  return laidOut(text, {".nf\n", ".fi\n", ".sp\n", false});
}

std::string flagEntry(const Flag& f) {
  std::string out = ".TP\n\\fB\\-\\-" + roffEscape(f.name) + "\\fR";
  if (f.kind == FlagKind::kString) out += " \\fIstring\\fR";
  out += "\n" + roffEscape(f.usage);
  if (const auto shown = shownDefault(f)) out += " (default: " + roffEscape(*shown) + ")";
  return out + "\n";
}

std::string flagList(const std::string& head, const std::vector<Flag>& flags) {
  // No flags, no line: callers can append the result without checking.
  if (flags.empty()) return "";
  std::string out = ".br\n" + head;
  for (size_t i = 0; i < flags.size(); ++i) {
    out += (i > 0 ? ", " : "") + std::string("\\fB\\-\\-") + roffEscape(flags[i].name) + "\\fR";
  }
  return out + ".\n";
}

// Writes an entry for each visible child and then, before the next sibling, for that child's own
// subcommands. The command passed in gets no entry itself, so the root is not listed.
void commandEntries(const Command& cmd, std::string& out) {
  for (const auto& child : cmd.commands()) {
    if (child->hidden) continue;
    const Command* c = child.get();
    out += ".TP\n\\fB" + roffEscape(c->commandPath()) + "\\fR\n";
    if (!c->aliases.empty()) {
      std::string names;
      for (const auto& a : c->aliases) names += (names.empty() ? "" : ", ") + a;
      out += "Aliases: \\fB" + roffEscape(names) + "\\fR.\n.br\n";
    }
    // Trailing newlines go first, as entryText would turn each into a gap before the lines that
    // follow.
    std::string text = c->longText.empty() ? c->shortText : c->longText;
    while (text.ends_with('\n')) text.pop_back();
    out += entryText(text);
    if (!c->manualNote.empty()) out += ".br\n" + roffEscape(c->manualNote) + "\n";
    out += flagList("Flags for it and its subcommands: ", c->persistentFlags());
    out += flagList("Flags: ", c->localFlags());
    commandEntries(*c, out);
  }
}

// Inherited flags turn up again at every descendant, so a flag already collected is skipped. The
// check is by address: flags of the same name declared by different commands each keep their
// entry.
void collectFlags(const Command& cmd, std::vector<const Flag*>& flags) {
  for (const Flag* f : flagsInScope(cmd)) {
    if (std::find(flags.begin(), flags.end(), f) == flags.end()) flags.push_back(f);
  }
  for (const auto& c : cmd.commands()) {
    if (!c->hidden) collectFlags(*c, flags);
  }
}

}  // namespace

std::string manPage(const Command& root, const ManPage& info) {
  std::string out;
  out += ".TH " + upper(root.name) + " " + info.section + " \"\" \"" +
         roffEscape(root.name + " " + info.version) + "\" \"" + roffEscape(info.manual) + "\"\n";
  out += ".SH NAME\n" + roffEscape(root.name) + " \\- " +
         roffEscape(info.summary.empty() ? root.shortText : info.summary) + "\n";
  out += ".SH SYNOPSIS\n\\fB" + roffEscape(root.name) +
         "\\fR [\\fIflags\\fR] \\fIcommand\\fR [\\fIsubcommand\\fR] [\\fIflags\\fR]\n";
  out += ".SH DESCRIPTION\n" + paragraphs(root.longText);
  out += ".SH COMMANDS\n";
  commandEntries(root, out);
  out += ".SH OPTIONS\n";
  std::vector<const Flag*> flags;
  collectFlags(root, flags);
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : flags) out += flagEntry(*f);
  // Written by hand because --help is not among the declared flags.
  out +=
      ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nShow the help of the command and do nothing else.\n";
  for (const auto& [title, text] : info.extraSections) {
    out += ".SH " + roffEscape(upper(title)) + "\n" + paragraphs(text);
  }
  return out;
}

}  // namespace kitbag::cli
