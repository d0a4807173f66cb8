// Text fitted to a number of terminal columns, for a line that must never wrap.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kitbag::logger {

// One figure of a status line made of fields.
struct Field {
  std::string text;
  int keep = 0;          // when the line is too wide, the field with the lowest goes first
  bool elastic = false;  // loses its middle to "…" before it goes
};

// A status line's text as its parts: `lead` (shown in colour), `rest`, `elastic` (a reference or a
// name, whose ends say the most) and `tail`.
struct Parts {
  std::string_view lead, rest, elastic, tail;
};

// A line fitted to a width: the lead (shown in colour) and the rest.
using Fitted = std::pair<std::string, std::string>;

// `parts` in `budget` columns: `elastic` loses its middle to "…" first, so the lead and the
// moving parts in `rest` and `tail` stay; only what still does not fit is cut from the right.
Fitted fitParts(const Parts& parts, int budget);

// `fields` two blanks apart in `budget` columns, the first as the lead. A field is shown whole
// or not at all: while the line is too wide, the field with the lowest `keep` goes, an elastic
// one first giving up its middle as long as some of both ends can stay. Only a last field that
// does not fit alone is cut from the right.
Fitted fitFields(const std::vector<Field>& fields, int budget);

// `text` made terminal-safe (core/terminal_text), cut to at most `columns` terminal columns
// (widths as utf8proc gives them, wide characters two, nonspacing marks and other zero-width
// characters none, except that spacing combining marks take one, as terminals draw them).
std::string fitColumns(std::string_view text, int columns);

// `text` fitted to `columns` by replacing its middle with "…" when it is wider: the start keeps
// the larger half.
std::string elideMiddle(std::string_view text, int columns);

// The number of terminal columns `text` takes, made terminal-safe as fitColumns makes it.
int columnsOf(std::string_view text);

}  // namespace kitbag::logger
