// One request's transfer, run on the transfer thread: the whole libcurl transfer (TLS, HTTP
// framing, redirects) on an easy handle with its options (setTransferOptions), the heads of the
// responses (HeadParser), the TLS connections beneath (TlsWatcher) and the loop that drives it
// (TransferLoop). libcurl's write callback copies the final response's body into a byte ring
// (4 MiB), from which the command's thread reads it once the ring is open; it waits inside the
// callback while the ring is full, so the transfer goes no faster than the extraction and libcurl
// holds nothing back. libcurl asks for gzip but leaves the body as sent. The ring's end says how
// the transfer ended, after the body's last byte: nothing, the invalid framing, libcurl's
// failure, a body cut short over TLS, "the rest of the body had not arrived" once endAtArrived
// stopped it, or the failure before the head.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "http/curl_client.h"
#include "http/head_parser.h"
#include "http/http_client.h"
#include "http/tls_watcher.h"
#include "http/transfer_loop.h"
#include "stream/byte_ring.h"

namespace kitbag::http {

// What the command's thread learns of the final response before its body.
struct Head {
  int statusCode = 0;
  std::string status;
  std::string contentEncoding;
  std::int64_t length = -1;  // the body's length as sent, or -1 when the server sent none
};

class Transfer {
 public:
  explicit Transfer(Context& ctx);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Status start(const CurlClientConfig& config, const Request& request);
  // The transfer thread's work: the whole transfer, the body into `ring`. Opens the ring once
  // the final response's head is known (head() then holds it) and closes it with the
  // transfer's end: nothing, its failure, or the failure before the head.
  void run(stream::ByteRing& ring);
  // Once the ring is open.
  const Head& head() const { return head_; }
  // From the command's thread: the reader has gone, the transfer ends at its next step.
  void abandon() { loop_.abandon(); }
  // From the command's thread: the transfer reads on only while the connection has bytes ready,
  // then ends the ring with "the rest of the body had not arrived" instead of waiting for the
  // server.
  void endAtArrived() { loop_.endAtArrived(); }

 private:
  struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
  };
  struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
  };

  static std::size_t onWrite(char* data, std::size_t, std::size_t size, void* self);
  static std::size_t onHeader(char* data, std::size_t, std::size_t size, void* self);
  // Runs until the final response's body starts or the transfer ends.
  Status awaitResponse();
  Status outcome() const;
  // Publishes the final response's head and lets the reader go on; once.
  void openRing();

  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  TlsWatcher tls_;
  HeadParser parser_;
  TransferLoop loop_;
  stream::ByteSink* tap_ = nullptr;  // the request's

  // From here on, the transfer thread's alone while it runs.
  stream::ByteRing* ring_ = nullptr;
  Head head_;
  bool opened_ = false;
  bool declined_ = false;  // the ring took no more: the reader has gone or the context ended
  bool bodyStarted_ = false;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace kitbag::http
