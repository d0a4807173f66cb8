// The inflate loop of a gzip stream, on ISA-L's streaming inflate: concatenated members read as
// one stream, each member's header by GzipHeader and its deflate data by isal_inflate, with the
// trailer's CRC-32 and length checked at its end. The state (window and tables included) and the
// 256 KiB output buffer are fixed-size, so memory is bounded whatever the input.
#pragma once

#include <isa-l/igzip_lib.h>

#include <cstdint>
#include <memory>
#include <span>

#include "core/error.h"
#include "stream/gzip_header.h"
#include "stream/stream.h"

namespace kitbag::stream {

class GzipInflater {
 public:
  GzipInflater();
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // The chunk that the calls below read from; it must stay until it is used up or dropped.
  void setInput(std::span<const std::uint8_t> bytes);
  // What the state has not read of it.
  std::span<const std::uint8_t> unreadInput() const;
  void dropInput();

  // Reads the current member's header from the input (see GzipHeader).
  Status readHeader() { return header_.read(*state_); }
  bool inHeader() const { return !header_.complete(); }
  // Whether the last member read has ended: the stream is complete if it ends here.
  bool memberEnded() const { return memberEnded_; }

  struct Outcome {
    // The sink declined a piece of output: the unread input stays for a later call.
    bool declined = false;
    // Corrupt data; with a decline, met by the call whose output was declined.
    Status failure;
  };
  // Inflates the input into `sink`, member after member, until it is used up (and dropped), the
  // sink declines or the data is found corrupt.
  Outcome inflateInto(ByteSink& sink);

 private:
  // Starts the next member, keeping the input the previous one left: a fresh state that reads a
  // header first.
  void startMember();
  // After the sink declined the output of a call to isal_inflate that returned `rc`.
  Outcome declined(int rc);

  std::unique_ptr<inflate_state> state_;
  GzipHeader header_;
  bool memberEnded_ = false;
  std::unique_ptr<std::uint8_t[]> out_;
};

}  // namespace kitbag::stream
