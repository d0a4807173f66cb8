// The HTTP client seam of the archiver: a request bound to a cancellation context goes out, and
// the final response comes back as its status and a push-style body. The libcurl client
// implements it; a caller may supply its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "stream/stream.h"

namespace kitbag::http {

// Told how many bytes of the response body have been received so far, and of how many
// (negative when the server sent no length).
using TransferReport = std::function<void(std::int64_t received, std::int64_t total)>;

// A request ready to send: method, absolute URL and the context that can cancel it.
struct Request {
  std::string method;
  std::string url;
  Context* ctx = nullptr;
  // Called on the thread that sent the request as the body is read (counted as sent, before
  // any content decoding), when set.
  TransferReport onTransfer;
  // When set, is shown every byte of the body, less any content encoding, in order, on a
  // thread of the client's (so a hash runs beside the extraction), all of it before the body
  // ends; it must take every chunk. A client that does so says it in its response.
  stream::ByteSink* tap = nullptr;
};

// Builds a request for `method` and `url` bound to `ctx`; fails when `url` cannot be parsed.
Result<Request> newRequest(Context& ctx, const std::string& method, const std::string& url);

// The final response of a request (after redirects): its status and its body, which is closed
// when the response is destroyed.
struct Response {
  int statusCode = 0;
  std::string status;  // as the server sent it: the code, a space and the reason phrase
  std::unique_ptr<stream::ByteSource> body;
  bool tapped = false;  // the request's tap is shown the body
};

// Sends requests; one client may serve any number of requests, one at a time.
class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  // Sends `request` and waits for the final response's status, or returns the failure
  // (connection, TLS, too many redirects, cancellation of the request's context).
  virtual Result<Response> Do(const Request& request) = 0;
};

}  // namespace kitbag::http
