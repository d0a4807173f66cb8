// ISA-L keeps what it has read of an unfinished header itself, so each chunk is handed to it as
// it comes and only the count of bytes it took is kept here, for the magic and the length cap.
#include "stream/gzip_header.h"

#include <cstdint>

#include "core/format.h"

namespace kitbag::stream {

namespace {

Error headerError(int rc) {
  switch (rc) {
    case ISAL_INVALID_WRAPPER:
      return Error("gzip: invalid header");
    case ISAL_UNSUPPORTED_METHOD:
      return Error("gzip: unknown compression method");
    case ISAL_INCORRECT_CHECKSUM:
      return Error("gzip: header checksum mismatch");
    default:
      return Error(format("gzip: cannot read the header (ISA-L code %d)", rc));
  }
}

}  // namespace

void GzipHeader::start() {
  isal_gzip_header_init(&header_);
  seen_ = 0;
  complete_ = false;
}

Status GzipHeader::read(inflate_state& state) {
  static constexpr std::uint8_t kMagic[] = {0x1f, 0x8b};
  for (std::size_t i = 0; seen_ + i < sizeof kMagic && i < state.avail_in; ++i) {
    if (state.next_in[i] != kMagic[seen_ + i]) return Error("gzip: invalid header");
  }
  const std::uint32_t before = state.avail_in;
  const int rc = isal_read_gzip_header(&state, &header_);
  seen_ += before - state.avail_in;
  if (rc == ISAL_DECOMP_OK) {
    complete_ = true;
    state.crc_flag = ISAL_GZIP_NO_HDR_VER;
    return std::nullopt;
  }
  if (rc != ISAL_END_INPUT) return headerError(rc);
  if (seen_ > kMaxHeader) return Error("gzip: header too long");
  return std::nullopt;
}

}  // namespace kitbag::stream
