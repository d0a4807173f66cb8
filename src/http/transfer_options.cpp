// The options are set in groups (the request, the connection, TLS, the callbacks) through one
// setter that stops at the first failure, so the order they are set in is the order they fail in.
#include "http/transfer_options.h"

#include <strings.h>

#include <climits>

#include "core/format.h"

namespace kitbag::http {

namespace {

constexpr long kReceiveBuffer = 256L * 1024;

// Sets options on one easy handle until one cannot be set; that one is the failure.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* easy) : easy_(easy) {}

  template <class Value>
  void operator()(CURLoption option, Value value, const char* what) {
    if (failure_) return;
    if (CURLcode rc = curl_easy_setopt(easy_, option, value); rc != CURLE_OK) {
      failure_ = Error(format("curl: cannot set %s: %s", what, curl_easy_strerror(rc)));
    }
  }
  const Status& failure() const { return failure_; }

 private:
  CURL* easy_;
  Status failure_;
};

void setRequest(OptionSetter& set, const Request& request) {
  set(CURLOPT_URL, request.url.c_str(), "URL");
  if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L, "GET");
  } else {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str(), "method");
  }
  set(CURLOPT_PROTOCOLS_STR, "http,https", "protocols");
  // A transfer that starts on HTTPS is never continued over plain HTTP.
  const bool secure =
      request.url.size() >= 8 && strncasecmp(request.url.c_str(), "https://", 8) == 0;
  set(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https", "redirect protocols");
  set(CURLOPT_FOLLOWLOCATION, 1L, "redirect following");
  set(CURLOPT_MAXREDIRS, 10L, "redirect limit");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1), "HTTP/1.1");
}

void setConnection(OptionSetter& set) {
  // Direct connections only: an empty proxy also overrides the environment's proxy variables.
  set(CURLOPT_PROXY, "", "proxy");
  set(CURLOPT_NOPROXY, "*", "no-proxy list");
  // 0 would mean libcurl's 300-second default; the largest value lifts the limit.
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX), "connect timeout");
  set(CURLOPT_TIMEOUT_MS, 0L, "timeout");
  set(CURLOPT_ACCEPT_ENCODING, "gzip", "accepted encodings");
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L, "content decoding");
  set(CURLOPT_NOSIGNAL, 1L, "no signals");
  // A cancelled transfer is removed without waiting for its resolver thread, which a name server
  // that never answers would hold for the resolver's whole timeout.
  set(CURLOPT_QUICK_EXIT, 1L, "quick exit");
  set(CURLOPT_BUFFERSIZE, kReceiveBuffer, "receive buffer");
  set(CURLOPT_USERAGENT, "kitbag", "user agent");
}

void setTls(OptionSetter& set, const CurlClientConfig& config, const TransferCallbacks& callbacks) {
  set(CURLOPT_SSL_VERIFYPEER, config.verifyPeer ? 1L : 0L, "peer verification");
  set(CURLOPT_SSL_VERIFYHOST, config.verifyPeer ? 2L : 0L, "host verification");
  if (!config.caFile.empty()) set(CURLOPT_CAINFO, config.caFile.c_str(), "CA bundle");
  set(CURLOPT_SSL_CTX_FUNCTION, callbacks.onTlsContext, "TLS context callback");
  set(CURLOPT_SSL_CTX_DATA, callbacks.tls, "TLS context data");
}

void setCallbacks(OptionSetter& set, const TransferCallbacks& callbacks) {
  set(CURLOPT_WRITEFUNCTION, callbacks.onWrite, "write callback");
  set(CURLOPT_WRITEDATA, callbacks.transfer, "write data");
  set(CURLOPT_HEADERFUNCTION, callbacks.onHeader, "header callback");
  set(CURLOPT_HEADERDATA, callbacks.transfer, "header data");
}

}  // namespace

Status setTransferOptions(CURL* easy, const CurlClientConfig& config, const Request& request,
                          const TransferCallbacks& callbacks) {
  OptionSetter set(easy);
  set(CURLOPT_ERRORBUFFER, callbacks.errorBuffer, "error buffer");
  setRequest(set, request);
  setConnection(set);
  setTls(set, config, callbacks);
  setCallbacks(set, callbacks);
  return set.failure();
}

}  // namespace kitbag::http
