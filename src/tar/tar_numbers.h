// The numbers of tar archives: the octal or base-256 fields of header blocks and the decimal
// numbers of pax records and sparse maps. Every value is a non-negative 63-bit number or, for a
// base-256 field, a signed 64-bit one; anything else is malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kitbag::tar {

// A header field: octal digits, optionally surrounded by spaces and ending at the first NUL or
// at the field's end (so a field that begins with NUL is 0), or a base-256 number (top bit of
// the first byte set), which may be negative. nullopt when malformed or out of range.
std::optional<std::int64_t> parseNumericField(const char* field, std::size_t size);

// Decimal digits, as many leading zeros as a writer likes; nullopt when empty, not all digits
// or beyond 63 bits.
std::optional<std::int64_t> parseDecimal(std::string_view digits);

}  // namespace kitbag::tar
