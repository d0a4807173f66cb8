// Text made safe for a terminal: the one rule for every channel that shows text from outside
// (log lines, error reports, the status line). Names and link texts come from archives and
// servers; written raw, their control characters could move the cursor, retitle or clear the
// operator's terminal, bidirectional controls could reorder what the operator reads
// (`kube<U+202E>gpj.exe`), and bytes that are not UTF-8 would make the output invalid UTF-8.
// Each of these is shown as \x escapes of its bytes: C0 (U+0000-U+001F, newline and tab
// included), DEL (U+007F), C1 (U+0080-U+009F), the line and paragraph separators and the
// bidirectional controls (U+2028, U+2029 and Unicode's Bidi_Control property: U+061C, U+200E,
// U+200F, U+202A-U+202E, U+2066-U+2069), and every byte that belongs to no valid UTF-8 sequence.
// Everything else is kept byte for byte: printable ASCII (the backslash too) and every other valid
// UTF-8 character. Files are still created under the names as stored; only what is shown is
// escaped.
#pragma once

#include <string>
#include <string_view>

namespace kitbag {

std::string terminalText(std::string_view text);

}  // namespace kitbag
