// One transfer per request: an easy handle in a multi handle of its own, driven by
// curl_multi_perform and curl_multi_poll. A stop callback on the request's context calls
// curl_multi_wakeup, so cancellation interrupts the wait at once. The body is pushed to the
// sink from curl's write callback; before a sink is attached, the first chunk is kept and
// further ones are paused in curl, so the status can be returned before the body is consumed.
// libcurl asks for gzip but leaves the body as sent; the archiver's own inflate stage decodes it.
#include "archiver/curl_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "archiver/content_decoding.h"
#include "core/format.h"

namespace kitbag::archiver {

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};

// Wakes the transfer's wait from the thread that cancels the context.
struct Waker {
  CURLM* multi;
  void operator()() const { curl_multi_wakeup(multi); }
};

constexpr long kReceiveBuffer = 256L * 1024;
// OpenSSL reads the socket in pieces this large instead of one record header, then its body:
// a single recvfrom carries many records.
constexpr std::size_t kTlsReadAhead = std::size_t{256} * 1024;
constexpr std::string_view kContentEncoding = "content-encoding:";
constexpr std::string_view kContentLength = "content-length:";
constexpr std::string_view kTransferEncoding = "transfer-encoding:";

// Where a TLS context keeps the transfer it serves, for OpenSSL's callbacks.
int transferIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool hasFieldName(std::string_view line, std::string_view name) {
  return line.size() >= name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// libcurl 7.88 decodes chunks when any coding of a Transfer-Encoding list is "chunked" itself,
// in any case; it has no query for it, so its rule is kept here.
bool listsChunked(std::string_view codings) {
  while (true) {
    const std::size_t comma = codings.find(',');
    const std::string_view coding = trimmed(codings.substr(0, comma));
    if (coding.size() == 7 && strncasecmp(coding.data(), "chunked", 7) == 0) return true;
    if (comma == std::string_view::npos) return false;
    codings.remove_prefix(comma + 1);
  }
}

class Transfer final : public ByteSource {
 public:
  explicit Transfer(Context& ctx) : ctx_(ctx) {}
  ~Transfer() override {
    wake_.reset();  // no wakeup may run once the handles go
    if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
    // Closing a connection may still call back into this transfer.
    easy_.reset();
    multi_.reset();
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Status start(const CurlClientConfig& config, const Request& request);
  // Runs until the final response's body starts or the transfer ends.
  Status awaitResponse();
  int statusCode() const;
  const std::string& statusText() const { return status_; }
  const std::string& contentEncoding() const { return contentEncoding_; }

  Status PushTo(ByteSink& sink) override;

 private:
  static std::size_t onWrite(char* data, std::size_t, std::size_t size, void* self);
  static std::size_t onHeader(char* data, std::size_t, std::size_t size, void* self);
  static int onProgress(void* self, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t);
  static CURLcode onTlsContext(CURL*, void* sslCtx, void* self);
  static void onTlsInfo(const SSL* ssl, int where, int value);
  static void onTlsMessage(int written, int, int type, const void*, std::size_t, SSL*, void* self);
  // At the end of a head: whether libcurl frames the body, or the framing is invalid.
  bool judgeFraming();
  // Every libcurl option of the transfer; the first one that cannot be set is the failure.
  Status setOptions(const CurlClientConfig& config, const Request& request);
  // Drives the transfer until `stop` holds or it ends; fails on cancellation.
  template <class Stop>
  Status drive(Stop stop);
  Status outcome() const;
  Status cutShort() const;
  // Whether OpenSSL holds bytes of the connection that libcurl has not asked for yet.
  bool tlsBuffered() const;

  Context& ctx_;
  TransferReport onTransfer_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::optional<std::stop_callback<Waker>> wake_;
  bool added_ = false;

  ByteSink* sink_ = nullptr;
  bool declined_ = false;
  bool bodyStarted_ = false;
  bool paused_ = false;
  std::vector<std::uint8_t> pending_;
  bool headersDone_ = false;       // the latest response's head is complete
  bool coded_ = false;             // the latest response names a Transfer-Encoding
  bool chunked_ = false;           // libcurl decodes the latest response's body from chunks
  bool framed_ = false;            // libcurl ends the latest body by a length or the last chunk
  bool closeNotify_ = false;       // the latest response's TLS connection ended with close_notify
  std::string contentLength_;      // of the latest response, the first value sent
  std::string framingError_;       // why the latest response's framing is invalid
  std::uint64_t recordsRead_ = 0;  // TLS records whose header OpenSSL has read
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::string status_;
  std::string contentEncoding_;  // of the latest response, as sent
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

Status Transfer::start(const CurlClientConfig& config, const Request& request) {
  multi_.reset(curl_multi_init());
  easy_.reset(curl_easy_init());
  if (!multi_ || !easy_) return Error("curl: cannot create a transfer");
  if (Status st = setOptions(config, request)) return st;
  if (CURLMcode mc = curl_multi_add_handle(multi_.get(), easy_.get()); mc != CURLM_OK) {
    return Error(format("curl: %s", curl_multi_strerror(mc)));
  }
  added_ = true;
  wake_.emplace(ctx_.token(), Waker{multi_.get()});
  return std::nullopt;
}

Status Transfer::setOptions(const CurlClientConfig& config, const Request& request) {
  CURL* h = easy_.get();
  Status st;
  // The first option that cannot be set ends the setting; it names itself so that a failing
  // libcurl build says what it lacks.
  const auto set = [&](CURLoption opt, auto value, const char* what) {
    if (st) return;
    if (CURLcode rc = curl_easy_setopt(h, opt, value); rc != CURLE_OK) {
      st = Error(format("curl: cannot set %s: %s", what, curl_easy_strerror(rc)));
    }
  };
  set(CURLOPT_ERRORBUFFER, errorBuffer_, "error buffer");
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
  // Direct connections only: an empty proxy also overrides the environment's proxy variables.
  set(CURLOPT_PROXY, "", "proxy");
  set(CURLOPT_NOPROXY, "*", "no-proxy list");
  // 0 would mean libcurl's 300-second default; the largest value lifts the limit.
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX), "connect timeout");
  set(CURLOPT_TIMEOUT_MS, 0L, "timeout");
  set(CURLOPT_ACCEPT_ENCODING, "gzip", "accepted encodings");
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L, "content decoding");
  set(CURLOPT_NOSIGNAL, 1L, "no signals");
  set(CURLOPT_BUFFERSIZE, kReceiveBuffer, "receive buffer");
  set(CURLOPT_USERAGENT, "kitbag", "user agent");
  set(CURLOPT_SSL_VERIFYPEER, config.verifyPeer ? 1L : 0L, "peer verification");
  set(CURLOPT_SSL_VERIFYHOST, config.verifyPeer ? 2L : 0L, "host verification");
  if (!config.caFile.empty()) set(CURLOPT_CAINFO, config.caFile.c_str(), "CA bundle");
  set(CURLOPT_SSL_CTX_FUNCTION, &Transfer::onTlsContext, "TLS context callback");
  set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this), "TLS context data");
  set(CURLOPT_WRITEFUNCTION, &Transfer::onWrite, "write callback");
  set(CURLOPT_WRITEDATA, static_cast<void*>(this), "write data");
  set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader, "header callback");
  set(CURLOPT_HEADERDATA, static_cast<void*>(this), "header data");
  if (request.onTransfer) {
    onTransfer_ = request.onTransfer;
    set(CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress, "progress callback");
    set(CURLOPT_XFERINFODATA, static_cast<void*>(this), "progress data");
    set(CURLOPT_NOPROGRESS, 0L, "progress reports");
  }
  return st;
}

std::size_t Transfer::onHeader(char* data, std::size_t, std::size_t size, void* self) {
  auto& t = *static_cast<Transfer*>(self);
  std::string_view line(data, size);
  if (line == "\r\n" || line == "\n") {
    if (!t.judgeFraming()) return 0;  // aborts the transfer before any of the body is taken
    t.headersDone_ = true;
  } else if (line.starts_with("HTTP/")) {
    t.headersDone_ = false;
    // A new response starts (after a redirect, the next one): keep its status text.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const std::size_t space = line.find(' ');
    t.status_ = space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
    t.contentEncoding_.clear();
    t.contentLength_.clear();
    t.coded_ = false;
    t.chunked_ = false;
    t.framed_ = false;
    t.closeNotify_ = false;
  } else if (hasFieldName(line, kTransferEncoding)) {
    t.coded_ = true;
    if (listsChunked(line.substr(kTransferEncoding.size()))) t.chunked_ = true;
  } else if (hasFieldName(line, kContentLength)) {
    // Every value, in repeated fields or in one list, must be the same: a body framed two ways
    // cannot be trusted to end where it should.
    std::string_view values = line.substr(kContentLength.size());
    while (true) {
      const std::size_t comma = values.find(',');
      const std::string_view value = trimmed(values.substr(0, comma));
      if (t.contentLength_.empty()) {
        t.contentLength_ = value;
      } else if (value != t.contentLength_) {
        t.framingError_ =
            format("invalid response framing: Content-Length %s and %s", t.contentLength_, value);
        return 0;  // aborts the transfer before any of the body is taken
      }
      if (comma == std::string_view::npos) break;
      values.remove_prefix(comma + 1);
    }
  } else if (hasFieldName(line, kContentEncoding)) {
    std::string_view value = line.substr(kContentEncoding.size());
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    // Repeated headers list the encodings in the order they were applied.
    if (!t.contentEncoding_.empty()) t.contentEncoding_ += ",";
    t.contentEncoding_ += value;
  }
  return size;
}

std::size_t Transfer::onWrite(char* data, std::size_t, std::size_t size, void* self) {
  auto& t = *static_cast<Transfer*>(self);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (t.sink_ == nullptr || t.declined_) {
    if (t.sink_ == nullptr && !t.bodyStarted_) {
      // The body starts before anyone reads it: keep this chunk, pause for the rest.
      t.pending_.assign(bytes, bytes + size);
      t.bodyStarted_ = true;
      return size;
    }
    t.paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t.bodyStarted_ = true;
  if (!t.sink_->Write({bytes, size})) t.declined_ = true;
  return size;
}

bool Transfer::judgeFraming() {
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
    length = -1;
  }
  // A Transfer-Encoding overrides the length, which libcurl then ignores; without one, a
  // length sent that libcurl does not enforce is one it cannot represent, and the body's end
  // would be left to the connection.
  const int code = statusCode();
  if (!contentLength_.empty() && !coded_ && length < 0 && code >= 200 && code != 204 &&
      code != 304) {
    framingError_ =
        format("invalid response framing: Content-Length %s is out of range", contentLength_);
    return false;
  }
  framed_ = length >= 0 || chunked_;
  return true;
}

int Transfer::onProgress(void* self, curl_off_t total, curl_off_t received, curl_off_t,
                         curl_off_t) {
  static_cast<Transfer*>(self)->onTransfer_(received, total > 0 ? total : -1);
  return 0;
}

// libcurl takes a TLS connection's end without close_notify for a clean end, like a plain TCP
// close; the transfer watches for the alert itself.
CURLcode Transfer::onTlsContext(CURL*, void* sslCtx, void* self) {
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  if (transferIndex() < 0 || SSL_CTX_set_ex_data(ctx, transferIndex(), self) != 1) {
    return CURLE_SSL_CONNECT_ERROR;
  }
  SSL_CTX_set_info_callback(ctx, &Transfer::onTlsInfo);
  SSL_CTX_set_msg_callback(ctx, &Transfer::onTlsMessage);
  SSL_CTX_set_msg_callback_arg(ctx, self);
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, kTlsReadAhead);
  return CURLE_OK;
}

void Transfer::onTlsInfo(const SSL* ssl, int where, int value) {
  if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (value & 0xff) != SSL_AD_CLOSE_NOTIFY) {
    return;
  }
  auto* t = static_cast<Transfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), transferIndex()));
  if (t != nullptr) t->closeNotify_ = true;
}

void Transfer::onTlsMessage(int written, int, int type, const void*, std::size_t, SSL*,
                            void* self) {
  if (written == 0 && type == SSL3_RT_HEADER) ++static_cast<Transfer*>(self)->recordsRead_;
}

template <class Stop>
Status Transfer::drive(Stop stop) {
  bool nudged = false;
  std::uint64_t recordsAtNudge = 0;
  while (true) {
    if (ctx_.cancelled()) return canceledError();
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi_.get(), &running); mc != CURLM_OK) {
      return Error(format("curl: %s", curl_multi_strerror(mc)));
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = msg->data.result;
      }
    }
    if (ctx_.cancelled()) return canceledError();
    if (done_ || stop()) return std::nullopt;
    // Read-ahead can leave whole records in OpenSSL once the socket has run dry, and libcurl
    // reads only from a readable socket: it would wait for data it already holds. Unpausing
    // makes it read regardless. A record may carry nothing but HTTP framing, so progress is
    // counted in records read, not in bytes delivered; when a nudge reads no new record, what
    // is held is part of one and the socket is worth waiting for.
    if (!paused_ && tlsBuffered() && (!nudged || recordsRead_ != recordsAtNudge)) {
      nudged = true;
      recordsAtNudge = recordsRead_;
      CURLcode rc = curl_easy_pause(easy_.get(), CURLPAUSE_RECV);
      if (rc == CURLE_OK) rc = curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
      if (rc != CURLE_OK) return Error(format("curl: %s", curl_easy_strerror(rc)));
      continue;
    }
    nudged = false;
    // A stalled transfer wakes only to beat the context's heartbeat, when it has one.
    const int heartbeat = ctx_.heartbeatTimeout();
    int ready = 0;
    if (CURLMcode mc =
            curl_multi_poll(multi_.get(), nullptr, 0, heartbeat < 0 ? INT_MAX : heartbeat, &ready);
        mc != CURLM_OK) {
      return Error(format("curl: %s", curl_multi_strerror(mc)));
    }
    if (ready == 0) ctx_.beat();
  }
}

Status Transfer::outcome() const {
  if (!framingError_.empty()) return Error(framingError_);
  if (result_ == CURLE_OK) return cutShort();
  if (errorBuffer_[0] != '\0') return Error(errorBuffer_);
  return Error(curl_easy_strerror(result_));
}

Status Transfer::awaitResponse() {
  if (Status st = drive([this] { return bodyStarted_; })) return st;
  if (!done_ || result_ == CURLE_OK || bodyStarted_) return std::nullopt;
  // A final response whose head arrived whole failed in its body: that is the body's failure,
  // reported when the body is read. A redirect that could not be followed is the request's.
  const int code = statusCode();
  if (headersDone_ && (code < 300 || code >= 400)) return std::nullopt;
  return outcome();
}

// A body libcurl frames by neither a length nor chunks ends with the connection; over TLS that end
// is the server's only if it sent close_notify first, else anyone on the path may have cut it.
Status Transfer::cutShort() const {
  if (closeNotify_ || framed_) return std::nullopt;
  const char* scheme = nullptr;
  curl_easy_getinfo(easy_.get(), CURLINFO_SCHEME, &scheme);
  if (scheme == nullptr || strcasecmp(scheme, "https") != 0) return std::nullopt;
  return Error(
      "the TLS connection ended without close_notify before the body's end was known: the body "
      "may be cut short");
}

bool Transfer::tlsBuffered() const {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy_.get(), CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
      info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr) {
    return false;
  }
  return SSL_has_pending(static_cast<const SSL*>(info->internals)) == 1;
}

int Transfer::statusCode() const {
  long code = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
  return static_cast<int>(code);
}

Status Transfer::PushTo(ByteSink& sink) {
  struct Detach {
    Transfer& t;
    ~Detach() { t.sink_ = nullptr; }
  } detach{*this};
  sink_ = &sink;
  declined_ = false;
  if (!pending_.empty()) {
    const std::vector<std::uint8_t> first = std::move(pending_);
    pending_.clear();
    if (!sink.Write(first)) return std::nullopt;
  }
  if (paused_) {
    paused_ = false;
    // Unpausing may deliver held data at once, to the sink now attached.
    if (CURLcode rc = curl_easy_pause(easy_.get(), CURLPAUSE_CONT); rc != CURLE_OK) {
      return Error(format("curl: %s", curl_easy_strerror(rc)));
    }
    if (declined_) return std::nullopt;
  }
  if (done_) return outcome();
  if (Status st = drive([this] { return declined_; })) return st;
  if (declined_) return std::nullopt;
  return outcome();
}

class CurlClient final : public HTTPClient {
 public:
  explicit CurlClient(CurlClientConfig config) : config_(std::move(config)) {}

  Result<Response> Do(const Request& request) override {
    if (request.ctx == nullptr) return Error("curl: request without a context");
    auto transfer = std::make_unique<Transfer>(*request.ctx);
    if (Status st = transfer->start(config_, request)) return *st;
    if (Status st = transfer->awaitResponse()) return *st;
    Response response;
    response.statusCode = transfer->statusCode();
    response.status = transfer->statusText();
    const std::string encoding = transfer->contentEncoding();
    response.body = decodeContent(std::move(transfer), encoding);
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

}  // namespace kitbag::archiver
