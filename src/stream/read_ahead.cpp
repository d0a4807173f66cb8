// The thread writes into the ring through a sink whose Idle is the ring's flush, so a source about
// to wait for its own input (the transfer's ring) first hands the reader what it has made.
#include "stream/read_ahead.h"

namespace kitbag::stream {

namespace {

// The helper's end of the ring.
class RingWriter final : public ByteSink {
 public:
  explicit RingWriter(ByteRing& ring) : ring_(ring) {}
  bool Write(std::span<const std::uint8_t> bytes) override { return ring_.write(bytes); }
  void Idle() override { ring_.flush(); }

 private:
  ByteRing& ring_;
};

// The reader's end: the source reports its progress as its bytes are handed on.
class Reporting final : public ByteSink {
 public:
  Reporting(ByteSource& source, ByteSink& sink) : source_(source), sink_(sink) {}
  bool Write(std::span<const std::uint8_t> bytes) override {
    source_.ReportProgress();
    return sink_.Write(bytes);
  }
  void Idle() override { sink_.Idle(); }

 private:
  ByteSource& source_;
  ByteSink& sink_;
};

}  // namespace

ReadAhead::ReadAhead(Context& ctx, ByteSource& source, std::string what, ByteSink* tap,
                     std::size_t capacity)
    : source_(source), what_(std::move(what)), tap_(tap), ring_(ctx, capacity) {}

ReadAhead::~ReadAhead() {
  Abandon();
  thread_.join();
  tapThread_.join();
}

Status ReadAhead::start() {
  if (tap_ != nullptr) ring_.expectTap(*tap_);
  if (Status st = thread_.start(what_, [this] {
        ring_.open();
        RingWriter writer(ring_);
        ring_.close(source_.PushTo(writer));
      })) {
    return st;
  }
  if (tap_ == nullptr) return std::nullopt;
  return tapThread_.start("hash", [this] { ring_.tapTo(); });
}

Status ReadAhead::PushTo(ByteSink& sink) {
  Reporting reporting(source_, sink);
  Status st = ring_.PushTo(reporting);
  // What the source read last, after the last bytes were handed on.
  source_.ReportProgress();
  return st;
}

void ReadAhead::finish() {
  ring_.Abandon();
  thread_.join();
  tapThread_.join();
}

void ReadAhead::Abandon() {
  ring_.Abandon();
  source_.Abandon();
}

}  // namespace kitbag::stream
