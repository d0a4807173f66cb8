// The received count is atomic because an inflate thread may take the bytes while the command's
// thread reports them; only the command's thread calls the report.
#include "http/transfer_body.h"

namespace kitbag::http {

TransferBody::~TransferBody() {
  Abandon();
  thread_.join();
  tapThread_.join();
}

Result<Head> TransferBody::start() {
  if (Status st = thread_.start("transfer", [this] { transfer_->run(ring_); })) return *st;
  if (Status st = ring_.awaitOpen()) return *st;
  if (ring_.tapExpected()) {
    if (Status st = tapThread_.start("hash", [this] { ring_.tapTo(); })) return *st;
  }
  length_ = transfer_->head().length;
  return transfer_->head();
}

Status TransferBody::PushTo(stream::ByteSink& sink) {
  if (!onTransfer_) return ring_.PushTo(sink);
  Reporting reporting{*this, sink, std::this_thread::get_id() == owner_};
  return ring_.PushTo(reporting);
}

void TransferBody::Abandon() {
  ring_.Abandon();
  transfer_->abandon();
}

bool TransferBody::EndAtArrived() {
  transfer_->endAtArrived();
  return true;
}

void TransferBody::ReportProgress() {
  const std::int64_t received = received_;
  if (!onTransfer_ || received == reported_) return;
  reported_ = received;
  onTransfer_(received, length_);
}

bool TransferBody::Reporting::Write(std::span<const std::uint8_t> bytes) {
  body.received_ += static_cast<std::int64_t>(bytes.size());
  if (onOwner) body.ReportProgress();
  return sink.Write(bytes);
}

}  // namespace kitbag::http
