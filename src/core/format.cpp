// The formatter behind format(): each placeholder takes the next argument's text, integer or
// dump; a placeholder without an argument, a verb it does not know and arguments left over are
// written into the text (%!s(MISSING), %!x(...), %!(EXTRA ...)) rather than failing, so a wrong
// message still shows what it was given. quote() writes a string as a double-quoted literal:
// printable UTF-8 as it is, the short escapes, other control characters and bytes that are not
// UTF-8 as \xHH, and C1 controls as \uHHHH.
#include "core/format.h"

#include <cstdio>

#include "core/utf8.h"

namespace kitbag {

FmtArg toFmtArg(std::string_view s) {
  return FmtArg{FmtArg::Kind::kString, std::string(s), 0, quote(s)};
}

FmtArg toFmtArg(bool b) {
  return FmtArg{FmtArg::Kind::kBool, b ? "true" : "false", b ? 1 : 0, b ? "true" : "false"};
}

FmtArg toFmtArg(const Error& e) {
  std::string t = e.text();
  return FmtArg{FmtArg::Kind::kError, t, 0, quote(t)};
}

// The items a and b give the text [a b] and the dump {"a", "b"}; only the dump shows where an item
// with spaces ends.
FmtArg toFmtArg(const std::vector<std::string>& list) {
  std::string text = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += ' ';
    text += list[i];
  }
  text += ']';
  return FmtArg{FmtArg::Kind::kList, text, 0, dumpValue(list)};
}

namespace {

void appendHex(std::string& out, const char* fmt, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, fmt, value);
  out += buf;
}

// The escape of a character that has a short one of its own, else nullptr.
const char* shortEscape(char32_t cp) {
  switch (cp) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return nullptr;
  }
}

// One UTF-8 character, `cp`, that stands as `bytes` in the text, as it stands quoted.
void appendQuoted(std::string& out, char32_t cp, std::string_view bytes) {
  if (const char* escape = shortEscape(cp)) {
    out += escape;
  } else if (cp < 0x20 || cp == 0x7F) {
    appendHex(out, "\\x%02x", static_cast<unsigned>(cp));
  } else if (cp >= 0x80 && cp < 0xA0) {
    appendHex(out, "\\u%04x", static_cast<unsigned>(cp));
  } else {
    out.append(bytes);
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t len = utf8Length(s, i, cp);
    if (len == 0) {
      appendHex(out, "\\x%02x", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    appendQuoted(out, cp, s.substr(i, len));
    i += len;
  }
  out += '"';
  return out;
}

namespace {

// One placeholder's verb applied to its value.
void appendVerb(std::string& out, char verb, bool sharp, const FmtArg& a) {
  switch (verb) {
    case 'v':
      out += sharp ? a.dump : a.text;
      break;
    case 's':
      out += a.text;
      break;
    case 'd':
      // A bool carries a number too, but %d takes the integer kind only: true gives %!d(true).
      if (a.kind == FmtArg::Kind::kInt) {
        out += a.text;
      } else {
        out += "%!d(" + a.text + ")";
      }
      break;
    case 'q':
      out += quote(a.text);
      break;
    default:
      out += "%!";
      out += verb;
      out += "(" + a.text + ")";
  }
}

}  // namespace

std::string formatArgs(std::string_view format, std::span<const FmtArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    // A lone % at the end stops the loop, and values left over are still reported below.
    if (i + 1 >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    bool sharp = false;
    char verb = format[++i];
    // With nothing after it, # is taken as the verb itself, and a value of 7 gives %!#(7).
    if (verb == '#' && i + 1 < format.size()) {
      sharp = true;
      verb = format[++i];
    }
    // %% uses up no value, so "%d%%" needs just one.
    if (verb == '%') {
      out += '%';
    } else if (next < args.size()) {
      appendVerb(out, verb, sharp, args[next++]);
    } else {
      out += "%!";
      out += verb;
      out += "(MISSING)";
    }
  }
  if (next < args.size()) {
    out += "%!(EXTRA";
    for (size_t k = next; k < args.size(); ++k) out += " " + args[k].text;
    out += ")";
  }
  return out;
}

std::string dumpField(std::string_view name, std::string_view value) {
  std::string out(name);
  out += ':';
  out += value;
  return out;
}

std::string dumpValue(const std::string& s) { return quote(s); }

std::string dumpValue(bool b) { return b ? "true" : "false"; }

std::string dumpValue(const std::vector<std::string>& list) {
  std::string out = "{";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote(list[i]);
  }
  out += '}';
  return out;
}

}  // namespace kitbag
