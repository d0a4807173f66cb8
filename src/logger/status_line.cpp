// The line is drawn as carriage return, text, erase-to-end-of-line, so a shorter text leaves
// nothing of a longer one behind, and erased as carriage return, erase-to-end-of-line, which
// leaves the cursor at the start of an empty line. It is kept one column short of the width:
// a terminal that wraps on the last column would otherwise push it onto a line of its own.
#include "logger/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/cancellable_write.h"
#include "core/terminal_text.h"
#include "core/utf8.h"
#include "logger/logger.h"

namespace kitbag::logger {

namespace {

StatusLine* current = nullptr;
int hiddenDepth = 0;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

int terminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool inRange(std::uint32_t cp, std::uint32_t lo, std::uint32_t hi) { return cp >= lo && cp <= hi; }

// Columns of one code point: 0 for combining marks and zero-width characters, 2 for wide
// (East Asian and emoji) ones, 1 otherwise.
int width(std::uint32_t cp) {
  if (inRange(cp, 0x0300, 0x036F) || inRange(cp, 0x1AB0, 0x1AFF) || inRange(cp, 0x1DC0, 0x1DFF) ||
      inRange(cp, 0x20D0, 0x20FF) || inRange(cp, 0xFE00, 0xFE0F) || inRange(cp, 0xFE20, 0xFE2F) ||
      inRange(cp, 0x200B, 0x200D)) {
    return 0;
  }
  if (inRange(cp, 0x1100, 0x115F) || inRange(cp, 0x2E80, 0x303E) || inRange(cp, 0x3041, 0x33FF) ||
      inRange(cp, 0x3400, 0x4DBF) || inRange(cp, 0x4E00, 0x9FFF) || inRange(cp, 0xA000, 0xA4CF) ||
      inRange(cp, 0xAC00, 0xD7A3) || inRange(cp, 0xF900, 0xFAFF) || inRange(cp, 0xFE30, 0xFE4F) ||
      inRange(cp, 0xFF00, 0xFF60) || inRange(cp, 0xFFE0, 0xFFE6) || inRange(cp, 0x1F300, 0x1F64F) ||
      inRange(cp, 0x1F900, 0x1F9FF) || inRange(cp, 0x20000, 0x3FFFD)) {
    return 2;
  }
  return 1;
}

// Walks `text` as it will be shown, made terminal-safe, calling `take(bytes, columns)` per
// character until it returns false.
template <class Take>
void walk(std::string_view raw, Take take) {
  const std::string safe = terminalText(raw);
  std::string_view text = safe;
  while (!text.empty()) {
    char32_t cp = 0;
    // Never 0: terminal-safe text is valid UTF-8.
    const std::size_t len = std::max<std::size_t>(utf8Length(text, 0, cp), 1);
    if (!take(text.substr(0, len), width(cp))) return;
    text.remove_prefix(len);
  }
}

}  // namespace

std::string fitColumns(std::string_view text, int columns) {
  std::string out;
  int used = 0;
  walk(text, [&](std::string_view bytes, int w) {
    if (used + w > columns) return false;
    used += w;
    out.append(bytes);
    return true;
  });
  return out;
}

int columnsOf(std::string_view text) {
  int used = 0;
  walk(text, [&](std::string_view, int w) {
    used += w;
    return true;
  });
  return used;
}

StatusLine::StatusLine()
    : StatusLine(STDERR_FILENO, std::getenv("TERM"), std::getenv("NO_COLOR")) {}

StatusLine::StatusLine(int fd, const char* term, const char* noColor) {
  if (isatty(fd) != 1 || (term != nullptr && std::string_view(term) == "dumb")) return;
  fd_ = fd;
  colour_ = colourWanted(noColor, term, true);
  current = this;
}

StatusLine::~StatusLine() {
  if (!active()) return;
  erase();
  if (current == this) current = nullptr;
}

bool StatusLine::due() const {
  return active() && std::chrono::steady_clock::now() - last_ >= kRedrawInterval;
}

void StatusLine::show(std::string_view lead, std::string_view rest) {
  if (!active()) return;
  shown_ = true;
  lead_.assign(lead);
  rest_.assign(rest);
  last_ = std::chrono::steady_clock::now();
  if (hiddenDepth == 0) draw();
}

void StatusLine::draw() {
  const int budget = terminalColumns(fd_) - 1;
  const std::string lead = fitColumns(lead_, budget);
  const std::string rest = fitColumns(rest_, budget - columnsOf(lead));
  std::string line = "\r";
  if (colour_ && !lead.empty()) {
    line += "\x1b[32m" + lead + "\x1b[0m";
  } else {
    line += lead;
  }
  line += rest;
  line += "\x1b[K";
  // A terminal that refuses the line loses nothing but the line.
  writeAll(fd_, line);
  onScreen_ = true;
}

void StatusLine::erase() {
  if (!onScreen_) return;
  writeAll(fd_, "\r\x1b[K");
  onScreen_ = false;
}

StatusLine::Hidden::Hidden() {
  if (hiddenDepth++ == 0 && current != nullptr) current->erase();
}

StatusLine::Hidden::~Hidden() {
  if (--hiddenDepth == 0 && current != nullptr && current->shown_) {
    current->draw();
  }
}

}  // namespace kitbag::logger
