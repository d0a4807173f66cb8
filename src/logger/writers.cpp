#include "logger/writers.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kitbag::logger {

namespace {

std::string formatLine(std::string_view prefix, std::string_view timestamp, std::string_view msg,
                       std::span<const FmtArg> values) {
  std::string fmt;
  fmt.reserve(prefix.size() + timestamp.size() + msg.size() + 6);
  fmt.append(prefix).append("| ").append(timestamp).append(" | ").append(msg).append("\n");
  return formatArgs(fmt, values);
}

}  // namespace

void nilLogger(std::string_view, std::string_view, std::string_view, std::span<const FmtArg>) {}

void normalLogger(std::string_view prefix, std::string_view timestamp, std::string_view msg,
                  std::span<const FmtArg> values) {
  const std::string line = formatLine(prefix, timestamp, msg, values);
  while (write(STDOUT_FILENO, line.data(), line.size()) < 0 && errno == EINTR) {
  }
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
