/*
 * Builds tar blocks byte by byte, so that a test can put wrong values in chosen fields. rawTar()
 * fills a zeroed 512-byte header, lets raw overrides replace the size and mode, and computes the
 * checksum last, over the final bytes. Its results can be joined, with endMarker() closing the
 * archive where a test wants that.
 */
#include "testing/raw_tar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kitbag::testing {

void putOctal(char* field, std::size_t size, std::uint64_t value) {
  field[size - 1] = '\0';
  // Digits are filled from the right: 0644 in a field of 8 becomes 0000644 and a NUL. Higher
  // digits that do not fit are dropped.
  for (std::size_t i = size - 1; i-- > 0; value >>= 3) {
    field[i] = static_cast<char>('0' + (value & 7));
  }
}

std::string rawTar(const RawEntry& e) {
  char h[512] = {};
  std::memcpy(h, e.name.data(), std::min<std::size_t>(e.name.size(), 100));
  putOctal(h + 100, 8, e.mode);
  putOctal(h + 108, 8, 0);
  putOctal(h + 116, 8, 0);
  const std::uint64_t size =
      e.sizeField >= 0 ? static_cast<std::uint64_t>(e.sizeField) : e.content.size();
  if (e.base256Size) {
    // The top bit of the first byte marks a binary size; its 8 bytes go big-endian into offsets
    // 128 to 135.
    h[124] = static_cast<char>(0x80);
    for (int i = 0; i < 8; ++i) h[135 - i] = static_cast<char>((size >> (8 * i)) & 0xff);
  } else {
    putOctal(h + 124, 12, size);
  }
  if (!e.sizeRaw.empty())
    std::memcpy(h + 124, e.sizeRaw.data(), std::min<std::size_t>(e.sizeRaw.size(), 12));
  if (!e.modeRaw.empty())
    std::memcpy(h + 100, e.modeRaw.data(), std::min<std::size_t>(e.modeRaw.size(), 8));
  putOctal(h + 136, 12, 0);
  h[156] = e.type;
  std::memcpy(h + 157, e.linkname.data(), std::min<std::size_t>(e.linkname.size(), 100));
  if (e.magic == "ustar") {
    std::memcpy(h + 257,
                "ustar\0"
                "00",
                8);
    std::memcpy(h + 345, e.prefix.data(), std::min<std::size_t>(e.prefix.size(), 155));
  } else if (e.magic == "gnu") {
    std::memcpy(h + 257, "ustar  \0", 8);
  }
  // The checksum is defined with its own field read as eight spaces, so they must be in place
  // before the sum.
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  if (e.badChecksum) sum += 1;
  std::snprintf(h + 148, 8, "%06o", sum);
  std::string out(h, 512);
  out += e.content;
  out.append((512 - e.content.size() % 512) % 512, '\0');
  return out;
}

std::string paxRecord(const std::string& key, const std::string& value) {
  const std::size_t body = key.size() + value.size() + 3;  // space, '=', newline
  std::size_t len = body + 1;
  while (std::to_string(len).size() + body != len) ++len;
  return std::to_string(len) + " " + key + "=" + value + "\n";
}

std::string endMarker() { return std::string(1024, '\0'); }

}  // namespace kitbag::testing
