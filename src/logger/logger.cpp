/*
 * Passes each message, with its coloured tag and a local timestamp, to the writer function held in
 * its level's slot. SetLogLevel fills the slots, and a suppressed level gets nilLogger. The slots
 * are atomic, so log reads them without taking the mutex, even while another thread changes the
 * level.
 */
#include "logger/logger.h"

#include <ctime>

#include "logger/writers.h"

namespace kitbag::logger {

bool colourWanted(const char* noColor, const char* term, bool stdoutIsTerminal) {
  if (noColor != nullptr && *noColor != '\0') return false;
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return stdoutIsTerminal;
}

std::string Style::apply(std::string_view text) const {
  if (!colourEnabled()) return std::string(text);
  std::string out = "\x1b[" + std::to_string(code_) + "m";
  out.append(text);
  out += "\x1b[0m";
  return out;
}

Logger::Logger(std::string timeFormat, LogLevel level)
    : timeFormat_(std::move(timeFormat)), level_(level) {
  // Until this runs the slots hold no writer to call.
  SetLogLevel(level);
}

void Logger::SetLogLevel(LogLevel level) {
  // Keeps two callers from mixing their bindings.
  std::lock_guard lock(mutex_);
  auto bind = [level](std::atomic<Writer>& slot, LogLevel upTo, Writer w) {
    // With level Warn (2), Debug (0) and Info (1) get nilLogger, while Warn and the levels above
    // it keep their writers.
    slot.store(level <= upTo ? w : &nilLogger, std::memory_order_relaxed);
  };
  bind(debug_, LogLevelDebug, &normalLogger);
  bind(info_, LogLevelInfo, &normalLogger);
  bind(warn_, LogLevelWarn, &normalLogger);
  bind(error_, LogLevelError, &normalLogger);
  bind(panic_, LogLevelPanic, &panicLogger);
  bind(fatal_, LogLevelFatal, &fatalLogger);
}

bool Logger::debugEnabled() const { return debug_.load(std::memory_order_relaxed) != &nilLogger; }

void Logger::log(const std::atomic<Writer>& slot, std::string_view tag, const Style& style,
                 std::string_view msg, std::initializer_list<FmtArg> values) {
  const std::string prefix = style.apply(tag);
  char stamp[64];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Yields 0, and so an empty timestamp, if the text does not fit the buffer.
  size_t n = std::strftime(stamp, sizeof stamp, timeFormat_.c_str(), &local);
  slot.load(std::memory_order_relaxed)(prefix, std::string_view(stamp, n), msg,
                                       std::span<const FmtArg>(values.begin(), values.size()));
}

}  // namespace kitbag::logger
