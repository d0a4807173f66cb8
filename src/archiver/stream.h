// Push-style byte streams: a source hands its bytes to a sink chunk by chunk, straight from the
// buffer they arrived in. Download, inflate and the tar reader are chained this way so that one
// thread moves the data in one pass without copying it into intermediate buffers.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"

namespace kitbag::archiver {

// Receives a stream's bytes, in order, chunk by chunk.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of `bytes`; returns false once the sink wants no more (it is done or has failed).
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
};

// A stream whose bytes are pushed into a sink: the push-style counterpart of a reader.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Pushes the following bytes into `sink` until the stream ends or `sink` declines more (both
  // success; after a decline a later call resumes where it stopped), or returns the failure that
  // cut the stream short (connection reset, cancellation, corrupt compressed data).
  virtual Status PushTo(ByteSink& sink) = 0;
};

}  // namespace kitbag::archiver
