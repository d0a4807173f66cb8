// What a transfer learns from OpenSSL beneath libcurl, set up through libcurl's TLS context
// callback (CURLOPT_SSL_CTX_FUNCTION). libcurl takes a TLS connection's end without close_notify
// for a clean one, like a plain TCP close, and says nothing of the alert: an OpenSSL info callback
// watches for it, so that a body that ends with the connection can be trusted only when the
// server sent it. The same callback turns on OpenSSL's read-ahead (256 KiB), so that one recvfrom
// carries many records instead of a record header, then its body, and counts the records OpenSSL
// reads (a message callback on record headers).
//
// Read-ahead has a price, paid by HeldRecordsNudge: libcurl 7.88 looks only at the record being
// read when it asks whether more data is pending, and reads only from a readable socket, so whole
// records OpenSSL holds once the socket has run dry would wait for the server (the end of a
// response already read ahead, until the server closes the connection). Before the transfer loop
// waits on the socket it asks OpenSSL itself (SSL_has_pending) and, when it holds bytes, pauses
// and unpauses the receive direction, which makes libcurl read regardless. A record may carry
// nothing but HTTP framing (a piece of a header line, a chunk-size line, the last chunk) and
// deliver nothing to the callbacks, so progress is counted in records read, not in bytes
// delivered: the loop nudges while each nudge reads another record and waits on the socket once
// one reads none, as what is held then is part of a record.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>

#include "core/error.h"

namespace kitbag::http {

// Watches the TLS connections of one transfer; the transfer thread's alone.
class TlsWatcher {
 public:
  TlsWatcher() = default;
  TlsWatcher(const TlsWatcher&) = delete;
  TlsWatcher& operator=(const TlsWatcher&) = delete;

  // libcurl's TLS context callback, with the watcher as its data (CURLOPT_SSL_CTX_DATA).
  static CURLcode onTlsContext(CURL*, void* sslCtx, void* self);

  // Whether the latest response's TLS connection ended with close_notify.
  bool closeNotify() const { return closeNotify_; }
  // A new response starts (after a redirect, the next one): its connection's end is to come.
  void newResponse() { closeNotify_ = false; }
  // TLS records whose header OpenSSL has read.
  std::uint64_t recordsRead() const { return recordsRead_; }

 private:
  static void onInfo(const SSL* ssl, int where, int value);
  static void onMessage(int written, int, int type, const void*, std::size_t, SSL*, void* self);

  bool closeNotify_ = false;
  std::uint64_t recordsRead_ = 0;
};

// Has libcurl read what OpenSSL holds read ahead; one drive of the transfer loop's.
class HeldRecordsNudge {
 public:
  HeldRecordsNudge(const TlsWatcher& tls, CURL* easy) : tls_(tls), easy_(easy) {}

  // Before a wait on the socket: nudges libcurl when OpenSSL holds bytes of the connection that
  // libcurl has not asked for yet, unless the last nudge read no new record; true when it did,
  // and the socket is not to be waited for yet.
  Result<bool> nudge();

 private:
  bool held() const;

  const TlsWatcher& tls_;
  CURL* easy_;
  bool nudged_ = false;
  std::uint64_t recordsAtNudge_ = 0;
};

}  // namespace kitbag::http
