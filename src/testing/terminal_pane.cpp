#include "testing/terminal_pane.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>

#include "testing/files.h"
#include "testing/programs.h"

namespace kitbag::testing {

TerminalPane::TerminalPane(int columns, int rows) {
  // The pane's program never reads or writes: the test is the program.
  tmux({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), "sleep",
        "100000"});
  const std::vector<std::string> tty = tmux({"display-message", "-p", "#{pane_tty}"});
  if (tty.size() != 1) {
    ADD_FAILURE() << "no tmux session";
    return;
  }
  started_ = true;
  tty_.reset(::open(tty[0].c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty_.valid()) {
    ADD_FAILURE() << "cannot open " << tty[0];
    return;
  }
  termios raw{};
  tcgetattr(tty_.get(), &raw);
  cfmakeraw(&raw);
  tcsetattr(tty_.get(), TCSANOW, &raw);
}

TerminalPane::~TerminalPane() {
  tty_.reset();
  // Asked through its socket: the server is no child of ours, so its process id may name
  // another process by now.
  if (started_) tmux({"kill-server"});
}

std::vector<std::string> TerminalPane::tmux(std::vector<std::string> args) {
  // The private socket keeps this server apart from others, and /dev/null stands in for a
  // configuration file. Six words go in front, so args[6] is the tmux subcommand.
  args.insert(args.begin(), {"tmux", "-u", "-f", "/dev/null", "-S", dir_ / "socket"});
  const std::string out = dir_ / "out";
  if (run(args, "", out) != 0) ADD_FAILURE() << "tmux " << args[6] << " failed";
  std::vector<std::string> lines;
  std::istringstream text(readFile(out));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

int TerminalPane::cursorColumn() {
  if (write(tty_.get(), "\x1b[6n", 4) != 4) return -1;
  // The answer, ESC [ row ; column R, comes in on the pane's input after all that went before.
  std::string answer;
  pollfd p{tty_.get(), POLLIN, 0};
  // The five seconds apply to each byte, and the cap of 32 ends the loop on input that is no
  // report.
  while (!answer.ends_with('R') && answer.size() < 32 && poll(&p, 1, 5000) == 1) {
    char c = 0;
    if (read(tty_.get(), &c, 1) != 1) break;
    answer += c;
  }
  const size_t semi = answer.find(';');
  if (!answer.ends_with('R') || semi == std::string::npos) return -1;
  // stoi stops at the R, and the report counts from 1: ESC [3;11R gives column 10.
  return std::stoi(answer.substr(semi + 1)) - 1;
}

std::vector<std::string> TerminalPane::screen() {
  if (cursorColumn() < 0) ADD_FAILURE() << "the terminal does not answer";
  return tmux({"capture-pane", "-p"});
}

}  // namespace kitbag::testing
