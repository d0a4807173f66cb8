#include "logger/writers.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/cancellable_write.h"
#include "core/terminal_text.h"
#include "logger/status_line.h"

namespace kitbag::logger {

namespace {

// The message, with the names and texts it carries from outside, is made terminal-safe; the
// prefix keeps its colour.
std::string formatLine(std::string_view prefix, std::string_view timestamp, std::string_view msg,
                       std::span<const FmtArg> values) {
  std::string line;
  line.append(prefix).append("| ").append(timestamp).append(" | ");
  line.append(terminalText(formatArgs(msg, values))).append("\n");
  return line;
}

}  // namespace

void nilLogger(std::string_view, std::string_view, std::string_view, std::span<const FmtArg>) {}

void normalLogger(std::string_view prefix, std::string_view timestamp, std::string_view msg,
                  std::span<const FmtArg> values) {
  const std::string line = formatLine(prefix, timestamp, msg, values);
  // The status line shares the terminal: the log line must start on a clean line.
  const StatusLine::Hidden statusHidden;
  writeAll(STDOUT_FILENO, line);
}

void panicLogger(std::string_view prefix, std::string_view timestamp, std::string_view msg,
                 std::span<const FmtArg> values) {
  const std::string text = formatLine(prefix, timestamp, msg, values);
  std::fprintf(stderr, "panic: %s", text.c_str());
  std::abort();
}

void fatalLogger(std::string_view prefix, std::string_view timestamp, std::string_view msg,
                 std::span<const FmtArg> values) {
  normalLogger(prefix, timestamp, msg, values);
  std::exit(1);
}

}  // namespace kitbag::logger
