// The levelled console logger: each level is bound to a writer function, chosen once per
// SetLogLevel, so a suppressed level costs a call to a writer that does nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/format.h"

namespace kitbag::logger {

using LogLevel = std::uint32_t;
inline constexpr LogLevel LogLevelDebug = 0;
inline constexpr LogLevel LogLevelInfo = 1;
inline constexpr LogLevel LogLevelWarn = 2;
inline constexpr LogLevel LogLevelError = 3;
inline constexpr LogLevel LogLevelPanic = 4;
inline constexpr LogLevel LogLevelFatal = 5;

// Writes one line built from prefix, timestamp and message; the values fill the message's
// placeholders.
using Writer = void (*)(std::string_view prefix, std::string_view timestamp, std::string_view msg,
                        std::span<const FmtArg> values);

// A terminal foreground colour given by its SGR code.
class Style {
 public:
  constexpr explicit Style(int code) : code_(code) {}
  // The text wrapped in the colour and reset sequences, or unchanged when colour is off.
  std::string apply(std::string_view text) const;

 private:
  int code_;
};

// True when colour output was chosen at start-up (see colourWanted).
bool colourEnabled();

// Colour is wanted unless NO_COLOR is non-empty, TERM is "dumb" or stdout is not a terminal.
bool colourWanted(const char* noColor, const char* term, bool stdoutIsTerminal);

// The colour styles, created once; Debug, Info and Warn use white, green and yellow, and red
// and hired complete the palette for messages that may come to need them.
inline constexpr Style red{31}, hired{91}, green{32}, yellow{33}, white{37};

class Logger {
 public:
  // Binds the slots as SetLogLevel(level) would; `timeFormat` is a strftime layout.
  Logger(std::string timeFormat, LogLevel level);

  template <class... Args>
  void Debug(std::string_view msg, const Args&... values) {
    log(debug_, "Debug ", white, msg, {toFmtArg(values)...});
  }
  template <class... Args>
  void Info(std::string_view msg, const Args&... values) {
    log(info_, "Info  ", green, msg, {toFmtArg(values)...});
  }
  template <class... Args>
  void Warn(std::string_view msg, const Args&... values) {
    log(warn_, "Warn  ", yellow, msg, {toFmtArg(values)...});
  }

  // Rebinds every slot for `level`; the instance's initial level is left as it was.
  void SetLogLevel(LogLevel level);

  // Whether Debug lines are written: for a detail that costs work to find out.
  bool debugEnabled() const;

 private:
  void log(const std::atomic<Writer>& slot, std::string_view tag, const Style& style,
           std::string_view msg, std::initializer_list<FmtArg> values);

  std::mutex mutex_;
  std::string timeFormat_;
  // Kept for the record's shape: the writers always use standard output, and nothing reads
  // the initial level after the slots are bound.
  [[maybe_unused]] int writer_ = 1;
  [[maybe_unused]] LogLevel level_;
  std::atomic<Writer> debug_, info_, warn_, error_, panic_, fatal_;
};

}  // namespace kitbag::logger
