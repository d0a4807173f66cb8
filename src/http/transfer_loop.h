// The transfer thread's loop over libcurl's multi interface: curl_multi_perform, then a wait in
// curl_multi_poll. The transfer's one easy handle sits in a multi handle of its own so that the
// wait can be woken (curl_multi_wakeup): by a stop callback on the request's context, so that
// cancellation interrupts it at once and the transfer fails with the cancellation, and by the
// command's thread when the reader has gone or wants only what has already arrived. A wake-up
// is not counted as a ready descriptor; the flags it comes with are read at the loop's top.
//
// The byte ring wakes its reader only once a sixteenth of it (256 KiB) is ready, or at a flush: a
// fast body arrives a record at a time with short gaps between, so only once the socket has been
// quiet for a moment (1 ms) is the ring flushed for less, and the reader is not woken per record;
// then the socket is waited for without a limit (the context's heartbeat is the reader's to beat).
// Before any wait, what OpenSSL holds read ahead is read first (HeldRecordsNudge).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <optional>
#include <stop_token>

#include "core/context.h"
#include "core/error.h"
#include "http/tls_watcher.h"
#include "stream/byte_ring.h"

namespace kitbag::http {

class TransferLoop {
 public:
  // Drives `easy` in `multi`, both the caller's; `tls` watches the easy handle's connections.
  TransferLoop(Context& ctx, CURLM* multi, CURL* easy, const TlsWatcher& tls)
      : ctx_(ctx), multi_(multi), easy_(easy), tls_(tls) {}
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Adds the easy handle to the multi handle; from then on a cancellation wakes the wait.
  Status add();
  // Undoes add(): no wake-up may run once the handles go.
  void remove();

  // Drives the transfer until `stop` holds or it ends, flushing `ring` before the socket is
  // waited for; fails on cancellation.
  Status drive(stream::ByteRing& ring, const std::function<bool()>& stop);
  // Whether the transfer has ended, and how (libcurl's result).
  bool done() const { return done_; }
  CURLcode result() const { return result_; }
  // Stopped by endAtArrived before the transfer's end came.
  bool notArrived() const { return notArrived_; }
  bool abandoned() const { return abandoned_; }

  // From the command's thread: the reader has gone, the transfer ends at its next step.
  void abandon();
  // From the command's thread: the transfer reads on only while the connection has bytes ready,
  // then stops (notArrived) instead of waiting for the server.
  void endAtArrived();

 private:
  // Wakes the transfer's wait from the thread that cancels the context.
  struct Waker {
    CURLM* multi;
    void operator()() const { curl_multi_wakeup(multi); }
  };

  // One round of libcurl's work; fails on cancellation, before it and after it.
  Status perform();
  // Whether the socket holds more now, without waiting.
  Result<bool> readyNow();
  // Waits for the socket, or a wake-up; the reader gets what the ring holds first, unless more
  // comes within a moment.
  Status awaitSocket(stream::ByteRing& ring);

  Context& ctx_;
  CURLM* multi_;
  CURL* easy_;
  const TlsWatcher& tls_;
  std::optional<std::stop_callback<Waker>> wake_;
  bool added_ = false;
  std::atomic<bool> abandoned_ = false;
  std::atomic<bool> endAtArrived_ = false;

  // From here on, the transfer thread's alone while it runs.
  bool done_ = false;
  bool notArrived_ = false;
  CURLcode result_ = CURLE_OK;
};

}  // namespace kitbag::http
