// A stage of the stream that shows every byte the body pushes on to a tap (the hash) on its way
// to the next stage, and pushes what the next stage no longer wants through the tap alone, so
// that the tap sees the whole stream in the same single pass. The tap runs inline, on whichever
// thread pushes: the command's thread, for a caller's HTTP client that shows the body to no tap
// of its own (Response::tapped false). The libcurl client taps the body from its ring instead,
// on the threads that receive or decode it, which is the cheaper place.
#pragma once

#include "core/error.h"
#include "stream/stream.h"

namespace kitbag::stream {

class TapSource final : public ByteSource {
 public:
  // `body` and `tap` must outlive the source; `tap` must take every chunk.
  TapSource(ByteSource& body, ByteSink& tap) : body_(body), tap_(tap) {}
  TapSource(const TapSource&) = delete;
  TapSource& operator=(const TapSource&) = delete;

  // Pushes the body into `sink`, tapping every chunk whole, also the one in which a declining
  // sink stopped (the tar reader at the end marker); a later push resumes with the chunk after
  // it.
  Status PushTo(ByteSink& sink) override;

  void Abandon() override { body_.Abandon(); }
  bool EndAtArrived() override { return body_.EndAtArrived(); }
  void ReportProgress() override { body_.ReportProgress(); }

 private:
  class Tee;

  ByteSource& body_;
  ByteSink& tap_;
};

}  // namespace kitbag::stream
