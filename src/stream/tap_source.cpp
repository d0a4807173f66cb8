// The tap is shown each chunk before the next stage, which may decline it: a declined chunk has
// then been tapped whole, and the next push resumes after it.
#include "stream/tap_source.h"

namespace kitbag::stream {

// Taps each chunk on its way to the next stage and answers for that stage.
class TapSource::Tee final : public ByteSink {
 public:
  Tee(ByteSink& tap, ByteSink& next) : tap_(tap), next_(next) {}

  bool Write(std::span<const std::uint8_t> bytes) override {
    tap_.Write(bytes);
    return next_.Write(bytes);
  }
  void Idle() override { next_.Idle(); }

 private:
  ByteSink& tap_;
  ByteSink& next_;
};

Status TapSource::PushTo(ByteSink& sink) {
  Tee tee(tap_, sink);
  return body_.PushTo(tee);
}

}  // namespace kitbag::stream
