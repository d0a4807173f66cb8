/*
 * Lays a struct over a 512-byte tar block, verifies the checksum and gives the fields back as
 * numbers and string views. readHeaderBlock works in that order, so a block whose sum does not
 * match is refused before its size or mode is parsed. The strings stay views into the caller's
 * block until entry() copies them, so the block must outlive the HeaderBlock and stay unchanged
 * until then. The tests for a zero block and for a further extension block work on the raw bytes
 * and need no parsed header.
 */
#include "tar/header_block.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "tar/block_framing.h"
#include "tar/tar_numbers.h"

namespace kitbag::tar {

namespace {

// The header block; the GNU fields overlay the ustar prefix.
struct RawHeader {
  char name[100];
  char mode[8];
  char uid[8];
  char gid[8];
  char size[12];
  char mtime[12];
  char chksum[8];
  char typeflag;
  char linkname[100];
  char magic[6];
  char version[2];
  char uname[32];
  char gname[32];
  char devmajor[8];
  char devminor[8];
  char prefix[155];
  char pad[12];
};
static_assert(sizeof(RawHeader) == kBlockSize);

// Offsets of the old GNU sparse extension flags.
constexpr std::size_t kGnuIsExtended = 482;
constexpr std::size_t kSparseExtIsExtended = 504;

// Both the unsigned and the signed sum are accepted, as old writers used either.
bool checksumMatches(const std::uint8_t* block, std::int64_t stored) {
  std::int64_t unsignedSum = 0, signedSum = 0;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    // Bytes 148 to 155 are chksum itself, after 100 + 3 * 8 + 2 * 12 bytes of other fields. They
    // count as spaces, since a sum cannot include its own digits.
    const bool inField = i >= 148 && i < 156;
    const std::uint8_t c = inField ? std::uint8_t{' '} : block[i];
    unsignedSum += c;
    // A byte of 0xE9 adds 233 to one sum and -23 to the other; for plain ASCII both are equal.
    signedSum += static_cast<std::int8_t>(c);
  }
  return stored == unsignedSum || stored == signedSum;
}

}  // namespace

TarEntry HeaderBlock::entry() const {
  TarEntry entry;
  entry.typeflag = typeflag;
  entry.mode = mode;
  entry.size = size;
  entry.name = prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
  entry.linkname = std::string(linkname);
  return entry;
}

Result<HeaderBlock> readHeaderBlock(const std::uint8_t* block) {
  const auto& h = *reinterpret_cast<const RawHeader*>(block);
  const auto chksum = parseNumericField(h.chksum, sizeof h.chksum);
  if (!chksum || !checksumMatches(block, *chksum)) return Error("tar: invalid header checksum");
  const auto size = parseNumericField(h.size, sizeof h.size);
  const auto mode = parseNumericField(h.mode, sizeof h.mode);
  if (!size || *size < 0 || !mode) return Error("tar: invalid tar header");
  HeaderBlock header;
  header.typeflag = h.typeflag;
  header.mode = *mode;
  header.size = *size;
  header.name = untilNul(h.name, sizeof h.name);
  header.linkname = untilNul(h.linkname, sizeof h.linkname);
  const std::string_view magic(h.magic, sizeof h.magic);
  // The explicit length of 6 keeps the NUL in the comparison; without it the literal would be five
  // characters and match no six-byte magic.
  if (magic == std::string_view("ustar\0", 6)) header.prefix = untilNul(h.prefix, sizeof h.prefix);
  const bool gnu = magic == "ustar " &&
                   std::string_view(h.version, sizeof h.version) == std::string_view(" \0", 2);
  // Offset 482 falls inside the prefix bytes, 345 to 499, so it is a flag only under the GNU
  // magic.
  header.sparseExtended = h.typeflag == 'S' && gnu && block[kGnuIsExtended] != 0;
  return header;
}

bool isZeroBlock(const std::uint8_t* block) {
  return std::all_of(block, block + kBlockSize, [](std::uint8_t c) { return c == 0; });
}

bool sparseExtensionContinues(const std::uint8_t* block) {
  return block[kSparseExtIsExtended] != 0;
}

std::string_view untilNul(const char* field, std::size_t size) {
  // A field filled to its last byte has no NUL, as with a name of exactly 100 characters; the
  // whole field is then the value.
  const void* nul = std::memchr(field, 0, size);
  return {field, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size};
}

}  // namespace kitbag::tar
