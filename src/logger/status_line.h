// A live status line for an operator watching a terminal: one line on standard error, redrawn
// in place at most ten times a second, cut (never wrapped) to the terminal's width, erased
// around every log line and erased for good when it goes. Anywhere else (a pipe, a file,
// TERM=dumb) it writes nothing at all, so kitbag's output there is exactly what it is without.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kitbag::logger {

class StatusLine {
 public:
  // On standard error, with TERM and NO_COLOR taken from the environment.
  StatusLine();
  // On `fd` when it is a terminal and `term` is not "dumb"; the lead is coloured unless
  // `noColor` is non-empty. At most one line lives at a time.
  StatusLine(int fd, const char* term, const char* noColor);
  ~StatusLine();  // erases the line
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Whether anything is ever drawn.
  bool active() const { return fd_ >= 0; }
  // Whether a redraw is due (nothing drawn yet, or the last draw 100 ms ago or more); cheap
  // enough to ask on every event.
  bool due() const;
  // Replaces the line with `lead` (in colour) followed by `rest`, drawn at once, made
  // terminal-safe as the log is.
  void show(std::string_view lead, std::string_view rest);

  // While one lives, the line is erased, so other output on the same terminal starts on a clean
  // line; it is drawn again when the last one goes.
  class Hidden {
   public:
    Hidden();
    ~Hidden();
    Hidden(const Hidden&) = delete;
    Hidden& operator=(const Hidden&) = delete;
  };

 private:
  void draw();
  void erase();

  int fd_ = -1;
  bool colour_ = false;
  bool shown_ = false;     // show() was called: there is a line to draw
  bool onScreen_ = false;  // the line is on the terminal now
  std::string lead_, rest_;
  std::chrono::steady_clock::time_point last_{};
};

// `text` made terminal-safe (core/terminal_text), cut to at most `columns`
// terminal columns (wide characters count two, combining marks none).
std::string fitColumns(std::string_view text, int columns);

// The number of terminal columns `text` takes (after the replacements of fitColumns).
int columnsOf(std::string_view text);

}  // namespace kitbag::logger
