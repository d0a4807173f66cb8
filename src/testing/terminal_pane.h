// A real terminal for tests of what a terminal draws: a detached tmux session of a given size,
// whose pane's terminal the test writes to as a program running in the pane would, and whose
// screen and cursor are read back from tmux. Needs tmux (KITBAG_NEED_PROGRAMS({"tmux"})).
#pragma once

#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "testing/temp_dir.h"

namespace kitbag::testing {

class TerminalPane {
 public:
  TerminalPane(int columns, int rows);
  ~TerminalPane();  // stops the tmux server
  TerminalPane(const TerminalPane&) = delete;
  TerminalPane& operator=(const TerminalPane&) = delete;

  // The pane's terminal, in raw mode; invalid when the session could not be made.
  int terminal() const { return tty_.get(); }
  // The cursor's column (from 0) once the terminal has drawn everything written before, as it
  // answers a cursor position report; -1 when it does not answer within five seconds.
  int cursorColumn();
  // The screen's rows as the terminal draws them, trailing blanks left off, once everything
  // written before has been drawn.
  std::vector<std::string> screen();

 private:
  std::vector<std::string> tmux(std::vector<std::string> args);

  TempDir dir_;
  bool started_ = false;
  UniqueFd tty_;
};

}  // namespace kitbag::testing
