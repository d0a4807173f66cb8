// One gzip member's header, read from an inflate state's input as it arrives. ISA-L's header
// reader skips the extra field, the name and the comment (no buffers are given for them) and
// checks the header CRC when there is one; it waits for the whole fixed part, so the magic is
// checked here as its bytes come, and a few bytes of something else at the end of the body are
// refused as not gzip rather than reported as a cut header. A header longer than kMaxHeader is
// refused, so a hostile one cannot keep the reader going.
#pragma once

#include <isa-l/igzip_lib.h>

#include <cstddef>

#include "core/error.h"

namespace kitbag::stream {

class GzipHeader {
 public:
  // A header longer than this (file name and comment included) is refused.
  static constexpr std::size_t kMaxHeader = 1 << 20;

  // A new member's header: nothing of it read yet.
  void start();
  // Reads on from `state`'s input; fails on a header that is not gzip or is too long. Once the
  // header is complete, `state` goes on to the deflate data, with the trailer's CRC-32 and
  // length to be checked at its end.
  Status read(inflate_state& state);
  bool complete() const { return complete_; }

 private:
  isal_gzip_header header_{};
  std::size_t seen_ = 0;  // bytes of it read so far
  bool complete_ = false;
};

}  // namespace kitbag::stream
