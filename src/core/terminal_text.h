// Text made safe for a terminal. Names and link texts come from archives and servers; written
// raw, their control characters could move the cursor, retitle or clear the operator's
// terminal. Every control character is therefore shown as \x escapes of its bytes: C0
// (U+0000-U+001F, newline and tab included), DEL (U+007F) and C1, both as the encoded
// characters U+0080-U+009F and as lone bytes 0x80-0x9F that belong to no valid UTF-8 sequence
// (which an 8-bit terminal would read as C1). Everything else is kept byte for byte: printable
// ASCII (the backslash too), every other valid UTF-8 character, and the remaining bytes that
// are not UTF-8, which no terminal takes for a control.
#pragma once

#include <string>
#include <string_view>

namespace kitbag {

std::string terminalText(std::string_view text);

}  // namespace kitbag
