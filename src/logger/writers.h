// The four writer functions a level can be bound to.
#pragma once

#include "logger/logger.h"

namespace kitbag::logger {

void nilLogger(std::string_view, std::string_view, std::string_view, std::span<const FmtArg>);
// One formatted line to standard output in a single write (finished after an interruption); a
// failed write is ignored, and so is a line that finds no room once the context is cancelled.
void normalLogger(std::string_view prefix, std::string_view timestamp, std::string_view msg,
                  std::span<const FmtArg> values);
// Ends the process abnormally with the formatted text on standard error.
[[noreturn]] void panicLogger(std::string_view prefix, std::string_view timestamp,
                              std::string_view msg, std::span<const FmtArg> values);
// normalLogger, then exit status 1.
[[noreturn]] void fatalLogger(std::string_view prefix, std::string_view timestamp,
                              std::string_view msg, std::span<const FmtArg> values);

}  // namespace kitbag::logger
