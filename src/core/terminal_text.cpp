#include "core/terminal_text.h"

#include <utf8proc.h>

#include <algorithm>

#include "core/utf8.h"

namespace kitbag {

namespace {

void appendEscaped(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
}

bool inRange(char32_t cp, char32_t lo, char32_t hi) { return cp >= lo && cp <= hi; }

// Unicode's Bidi_Control property, from utf8proc's tables: the explicit embeddings, overrides
// and isolates have bidirectional classes of their own; the implicit marks (LRM, RLM, ALM) are
// the invisible format characters that carry a strong direction.
bool isBidiControl(char32_t cp) {
  const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
  switch (p->bidi_class) {
    case UTF8PROC_BIDI_CLASS_LRE:
    case UTF8PROC_BIDI_CLASS_LRO:
    case UTF8PROC_BIDI_CLASS_RLE:
    case UTF8PROC_BIDI_CLASS_RLO:
    case UTF8PROC_BIDI_CLASS_PDF:
    case UTF8PROC_BIDI_CLASS_LRI:
    case UTF8PROC_BIDI_CLASS_RLI:
    case UTF8PROC_BIDI_CLASS_FSI:
    case UTF8PROC_BIDI_CLASS_PDI:
      return true;
    case UTF8PROC_BIDI_CLASS_L:
    case UTF8PROC_BIDI_CLASS_R:
    case UTF8PROC_BIDI_CLASS_AL:
      return p->category == UTF8PROC_CATEGORY_CF && p->ignorable;
    default:
      return false;
  }
}

bool isUnsafe(char32_t cp) {
  return cp < 0x20 || inRange(cp, 0x7f, 0x9f) || inRange(cp, 0x2028, 0x2029) || isBidiControl(cp);
}

}  // namespace

std::string terminalText(std::string_view text) {
  // Most text is printable ASCII and goes through unchanged.
  if (std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b < 0x7f;
      })) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = utf8Length(text, i, cp);
    if (len == 0) {
      appendEscaped(out, text.substr(i, 1));
      ++i;
      continue;
    }
    if (isUnsafe(cp)) {
      appendEscaped(out, text.substr(i, len));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace kitbag
