// A stage of the stream that runs ahead on a helper thread of its own: the source is pushed into
// a byte ring there (a quarter of the transfer's: 1 MiB), and PushTo reads the ring here, so the
// source's work overlaps the reader's. For a gzip body it is the inflate thread: GzipSource reads
// the first member's header on the command's thread first, and this thread inflates the rest,
// from the transfer's ring into its own, until the extraction ends. With a tap, the ring's bytes
// are shown to it too (see ByteRing: by this thread while the reader is the limit, else by a hash
// thread started here). The thread reports nothing itself: the reader's thread reports the
// source's progress as it takes the output (ByteSource::ReportProgress), and gets the source's
// end, failure or cut only after the last byte before it. On every way out the stage abandons its
// ring and its source, which ends a wait on either side, and joins its threads before anything
// they use goes; a thread that cannot be started is a failure like any other.
#pragma once

#include <string>

#include "core/context.h"
#include "core/helper_thread.h"
#include "stream/byte_ring.h"
#include "stream/stream.h"

namespace kitbag::stream {

class ReadAhead final : public ByteSource {
 public:
  // A quarter of the transfer's ring: what the source makes is taken about as fast as it comes,
  // and both rings together keep the peak memory of a gzip download near 20 MiB.
  static constexpr std::size_t kCapacity = ByteRing::kCapacity / 4;

  // `source` (and `tap`, when set) must outlive the stage; `what` names the thread in a failure
  // to start it. Every byte queued is shown to `tap` (by the thread, or by a hash thread while
  // the thread is the limit), and the reader gets the source's end only once `tap` has seen the
  // last one.
  ReadAhead(Context& ctx, ByteSource& source, std::string what, ByteSink* tap = nullptr,
            std::size_t capacity = kCapacity);
  // The thread ends before the stage goes, on every way out.
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts the thread (and, with a tap, the hash thread); fails with "failed to start the <what>
  // thread: <reason>" (or the hash thread).
  Status start();

  Status PushTo(ByteSink& sink) override;
  void Abandon() override;
  bool EndAtArrived() override { return source_.EndAtArrived(); }
  // Reads no more and waits for the thread to end, leaving the source to be read on by the
  // caller (from where the thread stopped).
  void finish();
  void ReportProgress() override { source_.ReportProgress(); }

 private:
  ByteSource& source_;
  std::string what_;
  ByteSink* tap_;
  ByteRing ring_;
  HelperThread thread_, tapThread_;
};

}  // namespace kitbag::stream
