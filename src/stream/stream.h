// Push-style byte streams: a source hands its bytes to a sink chunk by chunk, straight from the
// buffer they arrived in. Download, inflate and the tar reader are chained this way so that the
// data moves in one pass; where a stage runs ahead on a helper thread (transfer, inflate, hash),
// a ring between two threads is the only copy.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"

namespace kitbag::stream {

// Receives a stream's bytes, in order, chunk by chunk.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of `bytes`; returns false once the sink wants no more (it is done or has failed).
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
  // The source has nothing more for now and is about to wait for its own input: a sink that
  // holds bytes back for a thread that reads them hands them on now.
  virtual void Idle() {}
};

// A stream whose bytes are pushed into a sink: the push-style counterpart of a reader.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Pushes the following bytes into `sink` until the stream ends or `sink` declines more (both
  // success; after a decline a later call resumes where it stopped), or returns the failure that
  // cut the stream short (connection reset, cancellation, corrupt compressed data).
  virtual Status PushTo(ByteSink& sink) = 0;
  // The stream will be read no more, and PushTo may be running on another thread: a source that
  // runs ahead, or waits for one that does, stops at once. Safe from any thread.
  virtual void Abandon() {}
  // From now on the stream ends once what has already reached this host is pushed, instead of
  // waiting for more: a stream fed by the network stops reading it as soon as nothing more is
  // there, and then ends with a failure that says so (unless it had ended by itself). False when
  // the source cannot tell what has arrived, and would wait. Safe from any thread.
  virtual bool EndAtArrived() { return false; }
  // Called on the reading thread as a stage that runs ahead hands bytes on: a source that
  // reports its progress to the reader's thread does it now.
  virtual void ReportProgress() {}
};

}  // namespace kitbag::stream
