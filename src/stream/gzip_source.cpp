// open() stops after the first header; what is left of that chunk is kept (at most one chunk)
// and inflated first when the stream is pushed on, and so is the rest of a chunk whose output a
// sink declined, so that a later push resumes there.
#include "stream/gzip_source.h"

namespace kitbag::stream {

// Reads the first member's header and declines the body once it is complete.
class GzipSource::HeaderProbe final : public ByteSink {
 public:
  explicit HeaderProbe(GzipSource& gz) : gz_(gz) {}

  bool Write(std::span<const std::uint8_t> bytes) override {
    GzipInflater& inflater = gz_.inflater_;
    inflater.setInput(bytes);
    seen_ += bytes.size();
    if (Status failed = inflater.readHeader()) {
      failure_ = std::move(failed);
      return false;
    }
    if (inflater.inHeader()) return true;
    gz_.keepUnread();
    return false;
  }

  std::size_t seen_ = 0;
  Status failure_;

 private:
  GzipSource& gz_;
};

// Inflates each chunk of the body into the next stage.
class GzipSource::InflateSink final : public ByteSink {
 public:
  InflateSink(GzipSource& gz, ByteSink& sink) : gz_(gz), sink_(sink) {}

  bool Write(std::span<const std::uint8_t> bytes) override {
    gz_.inflater_.setInput(bytes);
    GzipInflater::Outcome outcome = gz_.inflater_.inflateInto(sink_);
    if (outcome.declined) {
      declined_ = true;
      gz_.keepUnread();
      gz_.failed_ = std::move(outcome.failure);
      return false;
    }
    failure_ = std::move(outcome.failure);
    return !failure_;
  }

  void Idle() override { sink_.Idle(); }

  bool declined_ = false;
  Status failure_;

 private:
  GzipSource& gz_;
  ByteSink& sink_;
};

void GzipSource::keepUnread() {
  const std::span<const std::uint8_t> unread = inflater_.unreadInput();
  pending_.assign(unread.begin(), unread.end());
  inflater_.dropInput();
  resume_ = true;
}

Status GzipSource::open() {
  HeaderProbe probe(*this);
  Status cut = body_.PushTo(probe);
  if (probe.failure_) return probe.failure_;
  if (!inflater_.inHeader()) return std::nullopt;
  if (cut) return cut;
  return Error(probe.seen_ == 0 ? "EOF" : "unexpected EOF");
}

Status GzipSource::PushTo(ByteSink& sink) {
  if (failed_) return failed_;
  InflateSink inflate(*this, sink);
  if (resume_) {
    resume_ = false;
    // Run even when no input is left: the state may still hold output a declining sink did not
    // get to.
    const std::vector<std::uint8_t> first = std::move(pending_);
    pending_.clear();
    if (!inflate.Write(first)) return inflate.failure_;
  }
  Status cut = body_.PushTo(inflate);
  if (inflate.failure_) return inflate.failure_;
  if (inflate.declined_) return std::nullopt;
  if (cut) return cut;
  // The body ended: complete only between members.
  if (!inflater_.memberEnded()) return Error("unexpected EOF");
  return std::nullopt;
}

}  // namespace kitbag::stream
