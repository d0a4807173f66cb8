// The process-wide logger and the free functions every other module logs through.
#pragma once

#include "logger/logger.h"

namespace kitbag::logger {

// Local time as 2025-10-21T14:03:09; initial level Info.
Logger& DefaultLogger();

template <class... Args>
void Debug(std::string_view msg, const Args&... values) {
  DefaultLogger().Debug(msg, values...);
}
template <class... Args>
void Info(std::string_view msg, const Args&... values) {
  DefaultLogger().Info(msg, values...);
}
template <class... Args>
void Warn(std::string_view msg, const Args&... values) {
  DefaultLogger().Warn(msg, values...);
}
inline void SetLogLevel(LogLevel level) { DefaultLogger().SetLogLevel(level); }
inline bool debugEnabled() { return DefaultLogger().debugEnabled(); }

}  // namespace kitbag::logger
