// printf-style formatting for the placeholders kitbag's messages use: %s %d %v %q %#v %%.
// A message is itself the format string, so every "%" in it starts a placeholder.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.h"

namespace kitbag {

// One formatted value: its default text (%v, %s), its integer (%d) and its dump (%#v).
struct FmtArg {
  enum class Kind { kString, kInt, kBool, kError, kRecord, kList };
  Kind kind;
  std::string text;
  std::int64_t number = 0;
  std::string dump;
};

// Record types opt into "%#v" by providing `std::string dumpRecord(const T&)` found by ADL.
template <class T>
concept Dumpable = requires(const T& t) {
  { dumpRecord(t) } -> std::convertible_to<std::string>;
};

FmtArg toFmtArg(std::string_view s);
inline FmtArg toFmtArg(const std::string& s) { return toFmtArg(std::string_view(s)); }
inline FmtArg toFmtArg(const char* s) { return toFmtArg(std::string_view(s)); }
FmtArg toFmtArg(bool b);
FmtArg toFmtArg(const Error& e);
FmtArg toFmtArg(const std::vector<std::string>& list);
template <std::integral T>
requires(!std::same_as<T, bool>) FmtArg toFmtArg(T n) {
  return FmtArg{FmtArg::Kind::kInt, std::to_string(n), static_cast<std::int64_t>(n), {}};
}
template <Dumpable T>
FmtArg toFmtArg(const T& record) {
  return FmtArg{FmtArg::Kind::kRecord, dumpRecord(record), 0, dumpRecord(record)};
}

// Formats `format` with the given values. A placeholder without a value renders as
// "%!verb(MISSING)"; surplus values are appended as "%!(EXTRA ...)".
std::string formatArgs(std::string_view format, std::span<const FmtArg> args);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
  const FmtArg list[] = {toFmtArg(args)..., FmtArg{FmtArg::Kind::kString, {}, 0, {}}};
  return formatArgs(fmt, std::span<const FmtArg>(list, sizeof...(Args)));
}

// A string in double quotes with backslash escapes for quotes, backslashes and unprintable
// characters; invalid UTF-8 bytes become \x escapes.
std::string quote(std::string_view s);

// Helpers for dumpRecord implementations: "name:value" pieces in the %#v style.
std::string dumpField(std::string_view name, std::string_view value);
std::string dumpValue(const std::string& s);
std::string dumpValue(bool b);
std::string dumpValue(const std::vector<std::string>& list);

}  // namespace kitbag
