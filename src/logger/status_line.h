// A live status line for an operator watching a terminal: one line on standard error, redrawn
// in place at most ten times a second, fitted (never wrapped) to the terminal's width, erased
// around every log line and erased for good when it goes. Anywhere else (standard error no
// terminal, TERM=dumb, or the log going into a pipe or socket, where a reader such as tee
// would copy it onto the terminal behind the line's back) it writes nothing at all, so kitbag's
// output there is exactly what it is without.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logger/line_fit.h"

namespace kitbag::logger {

class StatusLine {
 public:
  // On standard error beside the log on standard output, with TERM and NO_COLOR taken from the
  // environment.
  StatusLine();
  // On `fd` when it is a terminal, `term` is not "dumb" and `logFd` (where the log goes) is no
  // pipe or socket; the lead is coloured unless `noColor` is non-empty. At most one line lives
  // at a time.
  StatusLine(int fd, int logFd, const char* term, const char* noColor);
  ~StatusLine();  // erases the line
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Whether anything is ever drawn.
  bool active() const { return fd_ >= 0; }
  // Whether a redraw is due (nothing drawn yet, or the last draw 100 ms ago or more); cheap
  // enough to ask on every event.
  bool due() const;
  // Replaces the line with `lead` (in colour), `rest`, `elastic` and `tail`, drawn at once.
  // When the whole does not fit, `elastic` (a reference or a name, whose ends say the most)
  // loses its middle to "…" first, so the lead and the moving parts in `rest` and `tail` stay;
  // only what still does not fit is cut from the right. Made terminal-safe as the log is.
  void show(std::string_view lead, std::string_view rest, std::string_view elastic = {},
            std::string_view tail = {});
  // Replaces the line with `fields`, two blanks apart, the first in colour. A field is shown
  // whole or not at all: while the line is too wide, the field with the lowest `keep` goes,
  // an elastic one first giving up its middle as long as some of both ends can stay. Only a
  // last field that does not fit alone is cut from the right.
  void show(std::vector<Field> fields);

  // How long a forced end waits for a write of the line under way: a terminal that takes it
  // ends it in moments, and one that has stopped reading would take no erase and no report
  // either.
  static constexpr std::chrono::milliseconds kForcedEndWait{100};

  // What a forced end of kitbag runs, from any thread: erases the line and keeps every thread
  // from drawing it again. A write of the line under way is let finish first, unless a terminal
  // that has stopped reading holds it up longer than `wait`.
  static void eraseForGood() { eraseForGood(kForcedEndWait); }
  static void eraseForGood(std::chrono::milliseconds wait);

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
  void shown();
  void draw();
  // The lead and the rest of the line fitted to `budget` columns.
  Fitted fitted(int budget) const;
  void erase();

  int fd_ = -1;
  bool colour_ = false;
  bool shown_ = false;  // show() was called: there is a line to draw
  std::string lead_, rest_, elastic_, tail_;
  std::vector<Field> fields_;  // when not empty, the line is these
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace kitbag::logger
