// The line is drawn as carriage return, text, erase-to-end-of-line, so a shorter text leaves
// nothing of a longer one behind, and erased as carriage return, erase-to-end-of-line, which
// leaves the cursor at the start of an empty line. It is kept one column short of the width:
// a terminal that wraps on the last column would otherwise push it onto a line of its own.
// When the terminal has become narrower than the line drawn last, it has re-wrapped that line
// over several rows with the cursor on the last; those rows are erased from the bottom up.
#include "logger/status_line.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/cancellable_write.h"
#include "core/forced_exit.h"
#include "logger/logger.h"

namespace kitbag::logger {

namespace {

StatusLine* current = nullptr;
int hiddenDepth = 0;
// The line on the terminal now, for a forced end, which erases it from the signal watcher's
// thread: its descriptor and its columns (0 when nothing is drawn).
std::atomic<int> screenFd{-1};
std::atomic<int> screenColumns{0};
// Every write of the line to the terminal holds this lock, and a forced end takes it for good:
// from then on (or from `closed`, when it could not have the lock) nothing draws the line again,
// so its erase and its report end the output. The work thread only ever tries the lock, so it
// never waits on a forced end; what it writes under the lock is made before, so an allocation
// that fails there (and ends kitbag) never finds its own thread holding it.
std::timed_mutex screenLock;
std::atomic<bool> closed{false};

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

int terminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// The rows a line of `drawn` columns takes on a terminal `columns` wide.
int rowsOf(int drawn, int columns) { return std::max((drawn + columns - 1) / columns, 1); }

// The bytes that erase a line of `drawn` columns from a terminal `columns` wide, the cursor
// ending at the start of the line's first row.
std::string eraser(int drawn, int columns) {
  std::string bytes = "\r\x1b[K";
  for (int rows = rowsOf(drawn, columns); rows > 1; --rows) bytes += "\x1b[A\x1b[K";
  return bytes;
}

// The terminal for one write of the line, unless a forced end has it or has closed the line.
class LineWrite {
 public:
  LineWrite() : lock_(screenLock, std::try_to_lock) {}
  explicit operator bool() const { return lock_.owns_lock() && !closed; }

 private:
  std::unique_lock<std::timed_mutex> lock_;
};

// The log goes where the line may be drawn beside it: anything but a pipe or a socket, whose
// reader may copy it to the same terminal at a moment the line cannot know.
bool logAllowsLine(int logFd) {
  struct stat st {};
  if (fstat(logFd, &st) != 0) return true;
  return !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode);
}

}  // namespace

void StatusLine::eraseForGood(std::chrono::milliseconds wait) {
  closed = true;
  // Never released: the report follows, then the process ends. Without the lock, after the
  // wait, the write under way is held up by the terminal, which then takes nothing of ours.
  static_cast<void>(screenLock.try_lock_for(wait));
  const int fd = screenFd.load();
  const int drawn = screenColumns.load();
  if (fd >= 0 && drawn > 0) writeWithoutWaiting(fd, eraser(drawn, terminalColumns(fd)));
}

StatusLine::StatusLine()
    : StatusLine(STDERR_FILENO, STDOUT_FILENO, std::getenv("TERM"), std::getenv("NO_COLOR")) {}

StatusLine::StatusLine(int fd, int logFd, const char* term, const char* noColor) {
  if (isatty(fd) != 1 || (term != nullptr && std::string_view(term) == "dumb") ||
      !logAllowsLine(logFd)) {
    return;
  }
  fd_ = fd;
  colour_ = colourWanted(noColor, term, true);
  current = this;
  screenFd = fd;
  setForcedExitCleanup(eraseForGood);
}

StatusLine::~StatusLine() {
  if (!active()) return;
  erase();
  if (current == this) {
    current = nullptr;
    setForcedExitCleanup(nullptr);
    screenFd = -1;
  }
}

bool StatusLine::due() const {
  return active() && std::chrono::steady_clock::now() - last_ >= kRedrawInterval;
}

void StatusLine::show(std::string_view lead, std::string_view rest, std::string_view elastic,
                      std::string_view tail) {
  if (!active()) return;
  lead_.assign(lead);
  rest_.assign(rest);
  elastic_.assign(elastic);
  tail_.assign(tail);
  fields_.clear();
  shown();
}

void StatusLine::show(std::vector<Field> fields) {
  if (!active()) return;
  fields_ = std::move(fields);
  shown();
}

void StatusLine::shown() {
  shown_ = true;
  last_ = std::chrono::steady_clock::now();
  if (hiddenDepth == 0) draw();
}

std::pair<std::string, std::string> StatusLine::fitted(int budget) const {
  if (!fields_.empty()) return fitFields(fields_, budget);
  return fitParts({lead_, rest_, elastic_, tail_}, budget);
}

void StatusLine::draw() {
  const int columns = terminalColumns(fd_);
  auto [lead, rest] = fitted(columns - 1);
  // Trailing blanks are left off: a terminal that re-wraps on a resize may drop them, and the
  // rows to erase are counted from what was drawn.
  rest.erase(rest.find_last_not_of(' ') + 1);
  std::string line;
  if (rowsOf(screenColumns, columns) > 1) line = eraser(screenColumns, columns);
  line += "\r";
  if (colour_ && !lead.empty()) {
    line += "\x1b[32m" + lead + "\x1b[0m";
  } else {
    line += lead;
  }
  line += rest;
  line += "\x1b[K";
  const int drawn = std::max(columnsOf(lead) + columnsOf(rest), 1);
  const LineWrite write;
  if (!write) return;
  // A terminal that refuses the line loses nothing but the line.
  writeAll(fd_, line);
  screenColumns = drawn;
}

void StatusLine::erase() {
  if (screenColumns == 0) return;
  const std::string bytes = eraser(screenColumns, terminalColumns(fd_));
  const LineWrite write;
  if (!write) return;
  writeAll(fd_, bytes);
  screenColumns = 0;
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
