// The flags that wake the loop (cancellation, abandon, endAtArrived) are read after each round of
// libcurl's work; a wake-up that comes while libcurl works is not lost, as libcurl keeps it for
// the next wait, which then returns at once.
#include "http/transfer_loop.h"

#include <climits>

#include "core/format.h"

namespace kitbag::http {

namespace {

// How long the socket must stay quiet before the reader gets less than a wake-up's worth.
constexpr int kQuietMs = 1;

Error multiError(CURLMcode mc) { return Error(format("curl: %s", curl_multi_strerror(mc))); }

}  // namespace

Status TransferLoop::add() {
  if (CURLMcode mc = curl_multi_add_handle(multi_, easy_); mc != CURLM_OK) return multiError(mc);
  added_ = true;
  wake_.emplace(ctx_.token(), Waker{multi_});
  return std::nullopt;
}

void TransferLoop::remove() {
  wake_.reset();
  if (added_) curl_multi_remove_handle(multi_, easy_);
  added_ = false;
}

Status TransferLoop::drive(stream::ByteRing& ring, const std::function<bool()>& stop) {
  HeldRecordsNudge held(tls_, easy_);
  while (true) {
    if (Status st = perform()) return st;
    if (done_ || stop() || abandoned_) return std::nullopt;
    Result<bool> nudged = held.nudge();
    if (!nudged) return nudged.error();
    if (*nudged) continue;
    if (endAtArrived_) {
      // Only what is ready now is read.
      Result<bool> ready = readyNow();
      if (!ready) return ready.error();
      if (*ready) continue;
      notArrived_ = true;
      return std::nullopt;
    }
    if (Status st = awaitSocket(ring)) return st;
  }
}

Status TransferLoop::perform() {
  if (ctx_.cancelled()) return canceledError();
  int running = 0;
  if (CURLMcode mc = curl_multi_perform(multi_, &running); mc != CURLM_OK) return multiError(mc);
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
    if (msg->msg == CURLMSG_DONE) {
      done_ = true;
      result_ = msg->data.result;
    }
  }
  if (ctx_.cancelled()) return canceledError();
  return std::nullopt;
}

// A zero wait tells whether the socket holds more.
Result<bool> TransferLoop::readyNow() {
  int ready = 0;
  if (CURLMcode mc = curl_multi_poll(multi_, nullptr, 0, 0, &ready); mc != CURLM_OK) {
    return multiError(mc);
  }
  return ready > 0;
}

Status TransferLoop::awaitSocket(stream::ByteRing& ring) {
  int ready = 0;
  if (CURLMcode mc = curl_multi_poll(multi_, nullptr, 0, kQuietMs, &ready); mc != CURLM_OK) {
    return multiError(mc);
  }
  if (ready > 0 || ctx_.cancelled() || abandoned_ || endAtArrived_) return std::nullopt;
  // The reader gets what the ring holds before the socket is waited for; the heartbeat is the
  // reader's to beat.
  ring.flush();
  if (CURLMcode mc = curl_multi_poll(multi_, nullptr, 0, INT_MAX, nullptr); mc != CURLM_OK) {
    return multiError(mc);
  }
  return std::nullopt;
}

void TransferLoop::abandon() {
  abandoned_ = true;
  curl_multi_wakeup(multi_);
}

void TransferLoop::endAtArrived() {
  endAtArrived_ = true;
  curl_multi_wakeup(multi_);
}

}  // namespace kitbag::http
