// The libcurl client: each request is one Transfer, run on a transfer thread of its own, whose
// body the command's thread reads as a TransferBody, through the content decoding. libcurl's
// global state is set up once per process, before the first request is built or client made.
#include "http/curl_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/format.h"
#include "http/content_decoding.h"
#include "http/transfer.h"
#include "http/transfer_body.h"

namespace kitbag::http {

namespace {

class CurlClient final : public HTTPClient {
 public:
  explicit CurlClient(CurlClientConfig config) : config_(std::move(config)) {}

  Result<Response> Do(const Request& request) override {
    if (request.ctx == nullptr) return Error("curl: request without a context");
    auto transfer = std::make_unique<Transfer>(*request.ctx);
    if (Status st = transfer->start(config_, request)) return *st;
    auto body =
        std::make_unique<TransferBody>(*request.ctx, std::move(transfer), request.onTransfer);
    Result<Head> head = body->start();
    if (!head) return head.error();
    Response response;
    response.statusCode = head->statusCode;
    response.status = head->status;
    response.body =
        decodeContent(*request.ctx, std::move(body), head->contentEncoding, request.tap);
    response.tapped = request.tap != nullptr;
    return response;
  }

 private:
  CurlClientConfig config_;
};

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<Request> newRequest(Context& ctx, const std::string& method, const std::string& url) {
  if (method.empty()) return Error("invalid method \"\"");
  initCurlOnce();
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return Error("curl: cannot parse URLs");
  const CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(parsed);
  if (rc != CURLUE_OK) return Error(format("parse %q: %s", url, curl_url_strerror(rc)));
  return Request{method, url, &ctx, {}};
}

std::shared_ptr<HTTPClient> newCurlClient(const CurlClientConfig& config) {
  initCurlOnce();
  return std::make_shared<CurlClient>(config);
}

}  // namespace kitbag::http
