// A pseudo-terminal of a given width for tests of what is drawn on a terminal: what is written
// to its terminal side is read back from the other side byte for byte.
#pragma once

#include <string>

#include "core/unique_fd.h"

namespace kitbag::testing {

class PseudoTerminal {
 public:
  explicit PseudoTerminal(unsigned short columns);
  // The terminal side, in raw mode (no newline translation).
  int terminal() const { return slave_.get(); }
  void resize(unsigned short columns);
  // Fills the terminal's output queue, as a terminal that has stopped reading it would leave it,
  // through a descriptor of its own that does not block. The queue moves on to the other side
  // in the background, so the filling goes on until a round of single bytes finds no room.
  void fill();
  // Everything written so far (waits at most 200 ms for the first byte).
  std::string take();

 private:
  UniqueFd master_, slave_;
};

}  // namespace kitbag::testing
