/*
 * Tests terminalText in two ways. A table fixes the exact output for chosen strings, and a sweep
 * then encodes each code point except the surrogates and checks that it is changed exactly when
 * the rule says so. For the sweep, fromPropList reads the expected bidirectional controls from the
 * system's Unicode list, while the code under test asks utf8proc, so one source checks the other.
 */
#include "core/terminal_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/programs.h"

namespace kitbag {
namespace {

TEST(TerminalText, UnsafeCharactersAndBytesAreEscapedAndTheRestKept) {
  struct Case {
    std::string label;
    std::string in;
    std::string want;
  };
  // Some literals are split in two because a \x escape takes every hex digit that follows:
  // "\x9b2J" in one piece would read the 2 as part of the escape. The NUL case passes its length,
  // 4, since a plain C string would end at the NUL.
  const std::vector<Case> cases = {
      {"plain ASCII", "dir/file-1.txt", "dir/file-1.txt"},
      {"backslash and quotes kept", R"(a\x1b "q" 'q')", R"(a\x1b "q" 'q')"},
      {"Chinese and other UTF-8 kept", "目录/文件-ü.txt ✅", "目录/文件-ü.txt ✅"},
      {"the retitling name", "f\x1b]0;PWNED\x07\x1b[2J", "f\\x1b]0;PWNED\\x07\\x1b[2J"},
      {"newline, tab, carriage return", "a\nb\tc\rd", "a\\x0ab\\x09c\\x0dd"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"C1 encoded as UTF-8 (CSI, NEL)",
       "a\xc2\x9b"
       "2Jb\xc2\x85",
       "a\\xc2\\x9b2Jb\\xc2\\x85"},
      {"C1 as lone bytes",
       "a\x9b"
       "2J\x80",
       "a\\x9b2J\\x80"},
      {"U+00A0 and later Latin-1 characters kept", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
      {"UTF-8 whose continuation bytes lie in 0x80-0x9f kept", "的\xe2\x80\x9c", "的\xe2\x80\x9c"},
      {"other bytes that are not UTF-8 escaped", "caf\xe9 \xff\xa0", "caf\\xe9 \\xff\\xa0"},
      {"right-to-left override", "kube\u202Egpj.exe", "kube\\xe2\\x80\\xaegpj.exe"},
      {"every bidirectional control and separator",
       "\u200E\u200F\u2028\u2029\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069",
       "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x80\\xa8\\xe2\\x80\\xa9\\xe2\\x80\\xaa\\xe2\\x80\\xab"
       "\\xe2\\x80\\xac\\xe2\\x80\\xad\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa"
       "9"},
      {"neighbours of the bidirectional controls kept", "\u200D\u2027\u202F\u2065\u206A",
       "\u200D\u2027\u202F\u2065\u206A"},
      {"the Arabic letter mark", "a\u061Cb", "a\\xd8\\x9cb"},
      // Invisible format characters with a direction of their own that are no controls.
      {"Syriac abbreviation mark and Kaithi number sign kept", "\u070F\U000110BD",
       "\u070F\U000110BD"},
      {"an overlong encoding and a surrogate escaped", "\xc0\xaf\xed\xa0\x80",
       "\\xc0\\xaf\\xed\\xa0\\x80"},
      {"a CJK character ending in 0x9b kept", "\xe7\x9a\x9b", "\xe7\x9a\x9b"},
      {"a cut sequence escaped",
       "\xe7\x9a"
       "A",
       "\\xe7\\x9aA"},
      {"a lead byte before a control", "\xc2\x1b[", "\\xc2\\x1b["},
      {"a lead byte before a lone C1 byte",
       "\xe2\x9b"
       "A",
       "\\xe2\\x9b"
       "A"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminalText(c.in), c.want) << c.label;
  }
}

// One UTF-8 character.
std::string utf8(char32_t cp) {
  // Does not check its argument: a surrogate would be encoded into bytes that are not valid UTF-8,
  // so the caller leaves those out.
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Four bits go into the lead byte and six into each of the other two: U+202E gives e2, 80, ae,
    // the bytes the table above expects for the right-to-left override.
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// The code points Unicode's own property list (Debian's unicode-data) gives `property`.
std::vector<bool> fromPropList(const std::string& text, const std::string& property) {
  // One flag for each code point from 0 to 0x10FFFF, so a code point is its own index.
  std::vector<bool> in(0x110000, false);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t semi = line.find(';');
    // A comment line may hold a semicolon too, so finding one is not enough.
    if (line.empty() || line[0] == '#' || semi == std::string::npos) continue;
    // Extraction skips the blanks after the semicolon and stops at the next one, so a remark later
    // on the line does not become part of the name.
    std::istringstream field(line.substr(semi + 1));
    std::string name;
    field >> name;
    if (name != property) continue;
    const std::string range = line.substr(0, semi);
    const size_t dots = range.find("..");
    // A line holds one code point or an inclusive range: "202A..202E" sets five flags. Without
    // "..", the whole field is the low end and the high end equals it.
    const auto lo = std::stoul(range.substr(0, dots), nullptr, 16);
    const auto hi =
        dots == std::string::npos ? lo : std::stoul(range.substr(dots + 2), nullptr, 16);
    for (auto cp = lo; cp <= hi; ++cp) in[cp] = true;
  }
  return in;
}

// Every code point, escaped exactly when it is a control, a separator of lines or paragraphs or
// has the property Bidi_Control.
TEST(TerminalText, EscapesTheWholeBidiControlProperty) {
  const std::string propList = testing::readFile("/usr/share/unicode/PropList.txt");
  if (propList.empty()) {
    KITBAG_NEED_PROGRAMS("the unicode-data package (/usr/share/unicode/PropList.txt)");
  }
  const std::vector<bool> bidiControl = fromPropList(propList, "Bidi_Control");
  // Stops here if the list was read but not understood; otherwise the sweep would report correct
  // escapes as errors.
  ASSERT_TRUE(bidiControl[0x202E]) << "no Bidi_Control entries read";
  int wrong = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // no UTF-8 for surrogates
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
    const std::string bytes = utf8(cp);
    // An escape replaces bytes with longer text, so any difference means that the character was
    // escaped.
    const bool escaped = terminalText(bytes) != bytes;
    // The counter moves only on a mismatch, and it counts them all, but only the first ten are
    // printed, so a broken rule does not flood the output.
    if (escaped != (control || bidiControl[cp]) && wrong++ < 10) {
      ADD_FAILURE() << "U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(cp)
                    << (escaped ? " escaped" : " kept");
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace kitbag
