/*
 * Opens a pseudo-terminal pair and plays the terminal's part for code that draws on it. The code
 * under test writes to the slave side, and take() reads those bytes from the master side,
 * unchanged because the constructor puts the line in raw mode. fill() instead leaves output unread
 * until the queue accepts no more.
 */
#include "testing/pseudo_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace kitbag::testing {

PseudoTerminal::PseudoTerminal(unsigned short columns) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) ADD_FAILURE() << "openpty";
  master_.reset(master);
  slave_.reset(slave);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
}

void PseudoTerminal::resize(unsigned short columns) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  ioctl(master_.get(), TIOCSWINSZ, &size);
}

void PseudoTerminal::fill() {
  // Opening the slave again by name gives a separate file description, so O_NONBLOCK does not
  // spread to the descriptor that terminal() returns.
  UniqueFd writer(::open(ptsname(master_.get()), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  const std::string chunk(4096, 'x');
  for (int round = 0; round < 100; ++round) {
    bool took = false;
    // Large writes fill quickly; single bytes then use up room too small for a whole chunk.
    for (std::size_t size : {chunk.size(), std::size_t{1}}) {
      for (int i = 0; i < 10000 && write(writer.get(), chunk.data(), size) > 0; ++i) took = true;
    }
    if (!took) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the terminal never filled";
}

std::string PseudoTerminal::take() {
  std::string out;
  pollfd p{master_.get(), POLLIN, 0};
  int wait = 200;
  char buf[4096];
  while (poll(&p, 1, wait) == 1) {
    const ssize_t n = read(master_.get(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Once something has arrived, 20 ms of silence counts as the end of the output.
    wait = 20;
  }
  return out;
}

}  // namespace kitbag::testing
