#include "tar/tar_numbers.h"

#include <cstring>
#include <limits>

namespace kitbag::tar {

std::optional<std::int64_t> parseNumericField(const char* field, std::size_t size) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(field);
  if (size > 0 && (b[0] & 0x80) != 0) {
    // Base-256: two's complement, the first byte's top bit only marks the format.
    const std::uint8_t inv = (b[0] & 0x40) != 0 ? 0xff : 0x00;
    std::uint64_t x = 0;
    for (std::size_t i = 0; i < size; ++i) {
      std::uint8_t c = static_cast<std::uint8_t>(b[i] ^ inv);
      if (i == 0) c &= 0x7f;
      if ((x >> 56) != 0) return std::nullopt;
      x = (x << 8) | c;
    }
    if ((x >> 63) != 0) return std::nullopt;
    return inv != 0 ? ~static_cast<std::int64_t>(x) : static_cast<std::int64_t>(x);
  }
  // The number ends at the first NUL, so a field that starts with one is empty: 0, as every
  // other reader takes it.
  std::size_t begin = 0, end = size;
  const void* nul = std::memchr(field, 0, size);
  if (nul != nullptr) end = static_cast<std::size_t>(static_cast<const char*>(nul) - field);
  while (begin < end && field[begin] == ' ') ++begin;
  while (end > begin && field[end - 1] == ' ') --end;
  std::uint64_t x = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const char c = field[i];
    if (c < '0' || c > '7') return std::nullopt;
    if ((x >> 60) != 0) return std::nullopt;
    x = (x << 3) | static_cast<std::uint64_t>(c - '0');
  }
  return static_cast<std::int64_t>(x);
}

std::optional<std::int64_t> parseDecimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t x = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (x > (kMax - d) / 10) return std::nullopt;
    x = x * 10 + d;
  }
  return x;
}

}  // namespace kitbag::tar
