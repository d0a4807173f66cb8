// Fitting text to a terminal's width: each character takes the columns a terminal gives it
// (utf8proc's widths, wide characters two, nonspacing marks and other zero-width characters
// none, a spacing combining mark one), measured on the text made terminal-safe, as it will be
// shown. A line that does not fit gives up first what says the least: the middle of a name or
// reference (whose ends say the most), then whole fields by their rank, and only then is what
// is left cut from the right.
#include "logger/line_fit.h"

#include <utf8proc.h>

#include <algorithm>
#include <utility>

#include "core/terminal_text.h"
#include "core/utf8.h"

namespace kitbag::logger {

namespace {

constexpr std::string_view kEllipsis = "…";
// The fewest columns an elastic field is shown in: fewer would say nothing of either end.
constexpr int kMinElastic = 8;

// The columns a terminal gives a character: utf8proc's widths, except that a spacing combining
// mark (such as U+093E DEVANAGARI VOWEL SIGN AA), which utf8proc counts as none, takes a cell
// of its own, as glibc's wcwidth and the terminal emulators have it.
int charColumns(char32_t cp) {
  const auto c = static_cast<utf8proc_int32_t>(cp);
  const int width = utf8proc_charwidth(c);
  return width == 0 && utf8proc_category(c) == UTF8PROC_CATEGORY_MC ? 1 : width;
}

// One character as it will be shown: its bytes and its columns.
struct Shown {
  std::string_view bytes;
  int columns;
};

// Walks `text` as it will be shown, made terminal-safe, calling `take(shown)` per character
// until it returns false.
template <class Take>
void walk(std::string_view raw, Take take) {
  const std::string safe = terminalText(raw);
  std::string_view text = safe;
  while (!text.empty()) {
    char32_t cp = 0;
    // Never 0: terminal-safe text is valid UTF-8.
    const std::size_t len = std::max<std::size_t>(utf8Length(text, 0, cp), 1);
    if (!take(Shown{text.substr(0, len), charColumns(cp)})) {
      return;
    }
    text.remove_prefix(len);
  }
}

// The longest end of `text` that takes at most `columns`, starting on a character that takes a
// column (a combining mark is never cut from its base).
std::string lastColumns(std::string_view text, int columns) {
  struct Char {
    std::string bytes;  // a copy: walk's text goes when it returns
    int columns;
  };
  std::vector<Char> chars;
  walk(text, [&](Shown s) {
    chars.push_back({std::string(s.bytes), s.columns});
    return true;
  });
  std::size_t from = chars.size();
  int used = 0;
  while (from > 0 && used + chars[from - 1].columns <= columns) used += chars[--from].columns;
  while (from < chars.size() && chars[from].columns == 0) ++from;
  std::string out;
  for (std::size_t i = from; i < chars.size(); ++i) out.append(chars[i].bytes);
  return out;
}

}  // namespace

std::string fitColumns(std::string_view text, int columns) {
  std::string out;
  int used = 0;
  walk(text, [&](Shown s) {
    if (used + s.columns > columns) return false;
    used += s.columns;
    out.append(s.bytes);
    return true;
  });
  return out;
}

std::string elideMiddle(std::string_view text, int columns) {
  if (columnsOf(text) <= columns) return fitColumns(text, columns);
  if (columns <= 0) return "";
  const int room = columns - 1;  // the ellipsis takes one
  const std::string head = fitColumns(text, room - room / 2);
  return head + std::string(kEllipsis) + lastColumns(text, room - columnsOf(head));
}

int columnsOf(std::string_view text) {
  int used = 0;
  walk(text, [&](Shown s) {
    used += s.columns;
    return true;
  });
  return used;
}

Fitted fitParts(const Parts& parts, int budget) {
  const int fixed = columnsOf(parts.lead) + columnsOf(parts.rest) + columnsOf(parts.tail);
  std::string lead = fitColumns(parts.lead, budget);
  std::string rest(parts.rest);
  rest += elideMiddle(parts.elastic, budget - fixed);
  rest += parts.tail;
  rest = fitColumns(rest, budget - columnsOf(lead));
  return {std::move(lead), std::move(rest)};
}

Fitted fitFields(const std::vector<Field>& fields, int budget) {
  constexpr int kSeparator = 2;
  std::vector<std::string> texts;
  std::vector<bool> kept(fields.size(), true);
  int width = -kSeparator;
  for (const Field& f : fields) {
    texts.push_back(terminalText(f.text));
    width += kSeparator + columnsOf(texts.back());
  }
  for (std::size_t left = fields.size(); width > budget && left > 1; --left) {
    std::size_t least = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (kept[i] && (least == fields.size() || fields[i].keep < fields[least].keep)) least = i;
    }
    const int own = columnsOf(texts[least]);
    if (fields[least].elastic && budget - (width - own) >= kMinElastic) {
      texts[least] = elideMiddle(texts[least], budget - (width - own));  // now it fits
      break;
    }
    kept[least] = false;
    width -= own + kSeparator;
  }
  std::string lead, rest;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!kept[i]) continue;
    if (i == 0) {
      lead = texts[i];
    } else {
      rest += (lead.empty() && rest.empty() ? "" : "  ") + texts[i];
    }
  }
  // What is left is one field too wide on its own.
  lead = fitColumns(lead, budget);
  rest = fitColumns(rest, budget - columnsOf(lead));
  return {std::move(lead), std::move(rest)};
}

}  // namespace kitbag::logger
