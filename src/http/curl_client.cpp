// One transfer per request: an easy handle in a multi handle of its own, driven by
// curl_multi_perform and curl_multi_poll on a transfer thread of its own, which copies the
// body from curl's write callback into a ring; the command's thread waits for the final
// response's head, then reads the body from the ring. A stop callback on the request's context
// calls curl_multi_wakeup, so cancellation interrupts the transfer's wait at once, and the
// ring's waits end with it. libcurl asks for gzip but leaves the body as sent; the archiver's
// own inflate stage decodes it.
#include "http/curl_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "core/format.h"
#include "core/helper_thread.h"
#include "http/content_decoding.h"
#include "stream/byte_ring.h"

namespace kitbag::http {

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
// How long the socket must stay quiet before the reader gets less than a wake-up's worth.
constexpr int kQuietMs = 1;
constexpr std::string_view kContentEncoding = "content-encoding:";
constexpr std::string_view kContentLength = "content-length:";
constexpr std::string_view kTransferEncoding = "transfer-encoding:";
constexpr const char* kNotArrived = "the rest of the body had not arrived";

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

// What the command's thread learns of the final response before its body.
struct Head {
  int statusCode = 0;
  std::string status;
  std::string contentEncoding;
  std::int64_t length = -1;  // the body's length as sent, or -1 when the server sent none
};

class Transfer {
 public:
  explicit Transfer(Context& ctx) : ctx_(ctx) {}
  ~Transfer() {
    wake_.reset();  // no wakeup may run once the handles go
    if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
    // Closing a connection may still call back into this transfer.
    easy_.reset();
    multi_.reset();
  }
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
  void abandon();
  // From the command's thread: the transfer reads on only while the connection has bytes ready,
  // then ends the ring with kNotArrived instead of waiting for the server.
  void endAtArrived();

 private:
  static std::size_t onWrite(char* data, std::size_t, std::size_t size, void* self);
  static std::size_t onHeader(char* data, std::size_t, std::size_t size, void* self);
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
  // Runs until the final response's body starts or the transfer ends.
  Status awaitResponse();
  int statusCode() const;
  Status outcome() const;
  Status cutShort() const;
  // Publishes the final response's head and lets the reader go on; once.
  void openRing();
  // Whether OpenSSL holds bytes of the connection that libcurl has not asked for yet.
  bool tlsBuffered() const;

  Context& ctx_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::optional<std::stop_callback<Waker>> wake_;
  bool added_ = false;
  std::atomic<bool> abandoned_ = false;
  std::atomic<bool> endAtArrived_ = false;
  stream::ByteSink* tap_ = nullptr;  // the request's

  // From here on, the transfer thread's alone while it runs.
  stream::ByteRing* ring_ = nullptr;
  Head head_;
  bool opened_ = false;
  bool declined_ = false;  // the ring took no more: the reader has gone or the context ended
  bool bodyStarted_ = false;
  bool headersDone_ = false;       // the latest response's head is complete
  bool coded_ = false;             // the latest response names a Transfer-Encoding
  bool chunked_ = false;           // libcurl decodes the latest response's body from chunks
  bool framed_ = false;            // libcurl ends the latest body by a length or the last chunk
  bool closeNotify_ = false;       // the latest response's TLS connection ended with close_notify
  std::string contentLength_;      // of the latest response, the first value sent
  std::string framingError_;       // why the latest response's framing is invalid
  std::uint64_t recordsRead_ = 0;  // TLS records whose header OpenSSL has read
  bool done_ = false;
  bool notArrived_ = false;  // stopped by endAtArrived before the body's end came
  CURLcode result_ = CURLE_OK;
  std::string status_;
  std::string contentEncoding_;  // of the latest response, as sent
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

Status Transfer::start(const CurlClientConfig& config, const Request& request) {
  multi_.reset(curl_multi_init());
  easy_.reset(curl_easy_init());
  if (!multi_ || !easy_) return Error("curl: cannot create a transfer");
  tap_ = request.tap;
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
  // A cancelled transfer is removed without waiting for its resolver thread, which a name server
  // that never answers would hold for the resolver's whole timeout.
  set(CURLOPT_QUICK_EXIT, 1L, "quick exit");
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

// Waits inside the callback while the ring is full: the transfer goes no faster than the
// extraction, and curl holds nothing back.
std::size_t Transfer::onWrite(char* data, std::size_t, std::size_t size, void* self) {
  auto& t = *static_cast<Transfer*>(self);
  if (!t.bodyStarted_) {
    // Only the final response's body is written: its head is complete, and the reader must
    // know it before the ring can fill.
    t.bodyStarted_ = true;
    t.openRing();
  }
  if (t.declined_) return CURL_WRITEFUNC_ERROR;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data), size);
  if (!t.ring_->write(bytes)) {
    t.declined_ = true;
    return CURL_WRITEFUNC_ERROR;
  }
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
    if (done_ || stop() || abandoned_) return std::nullopt;
    // Read-ahead can leave whole records in OpenSSL once the socket has run dry, and libcurl
    // reads only from a readable socket: it would wait for data it already holds. Unpausing
    // makes it read regardless. A record may carry nothing but HTTP framing, so progress is
    // counted in records read, not in bytes delivered; when a nudge reads no new record, what
    // is held is part of one and the socket is worth waiting for.
    if (tlsBuffered() && (!nudged || recordsRead_ != recordsAtNudge)) {
      nudged = true;
      recordsAtNudge = recordsRead_;
      CURLcode rc = curl_easy_pause(easy_.get(), CURLPAUSE_RECV);
      if (rc == CURLE_OK) rc = curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
      if (rc != CURLE_OK) return Error(format("curl: %s", curl_easy_strerror(rc)));
      continue;
    }
    nudged = false;
    if (endAtArrived_) {
      // Only what is ready now is read: a zero wait tells whether the socket holds more.
      int ready = 0;
      if (CURLMcode mc = curl_multi_poll(multi_.get(), nullptr, 0, 0, &ready); mc != CURLM_OK) {
        return Error(format("curl: %s", curl_multi_strerror(mc)));
      }
      if (ready > 0) continue;
      notArrived_ = true;
      return std::nullopt;
    }
    // A fast body arrives a record at a time with short gaps between: only once the socket has
    // been quiet for a moment is the reader woken for less than a sixteenth of the ring, so that
    // it is not woken per record. A wake-up is not counted as a ready descriptor, and the flags
    // it comes with are read at the loop's top.
    int ready = 0;
    if (CURLMcode mc = curl_multi_poll(multi_.get(), nullptr, 0, kQuietMs, &ready);
        mc != CURLM_OK) {
      return Error(format("curl: %s", curl_multi_strerror(mc)));
    }
    if (ready > 0 || ctx_.cancelled() || abandoned_ || endAtArrived_) continue;
    // The reader gets what the ring holds before the socket is waited for; the heartbeat is
    // the reader's to beat.
    ring_->flush();
    if (CURLMcode mc = curl_multi_poll(multi_.get(), nullptr, 0, INT_MAX, nullptr);
        mc != CURLM_OK) {
      return Error(format("curl: %s", curl_multi_strerror(mc)));
    }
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

void Transfer::run(stream::ByteRing& ring) {
  ring_ = &ring;
  Status st = awaitResponse();
  if (!st) {
    openRing();
    if (!done_) st = drive([this] { return declined_; });
    if (!st && notArrived_) st = Error(kNotArrived);
    if (!st && !declined_ && !abandoned_) st = outcome();
  }
  ring.close(std::move(st));
}

void Transfer::openRing() {
  if (opened_) return;
  opened_ = true;
  curl_off_t length = -1;
  curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  head_ = Head{statusCode(), status_, contentEncoding_, length > 0 ? length : -1};
  // A coded body is shown to the tap by the stage that decodes it.
  if (tap_ != nullptr && isIdentityEncoding(contentEncoding_)) ring_->expectTap(*tap_);
  ring_->open();
}

void Transfer::abandon() {
  abandoned_ = true;
  curl_multi_wakeup(multi_.get());
}

void Transfer::endAtArrived() {
  endAtArrived_ = true;
  curl_multi_wakeup(multi_.get());
}

// The body as the command's thread reads it, from the ring that the transfer thread fills;
// the transfer's reports of the body's progress are made on the command's thread too, as the
// bytes are taken (or, when an inflate thread takes them, as it hands its output on).
class TransferBody final : public stream::ByteSource {
 public:
  TransferBody(Context& ctx, std::unique_ptr<Transfer> transfer, TransferReport onTransfer)
      : transfer_(std::move(transfer)), ring_(ctx), onTransfer_(std::move(onTransfer)) {}
  // The transfer and hash threads end before anything they use goes, on every way out.
  ~TransferBody() override {
    Abandon();
    thread_.join();
    tapThread_.join();
  }
  TransferBody(const TransferBody&) = delete;
  TransferBody& operator=(const TransferBody&) = delete;

  // Starts the transfer thread and waits for the final response's head; a body the ring is to
  // show to the tap gets the hash thread too.
  Result<Head> start() {
    if (Status st = thread_.start("transfer", [this] { transfer_->run(ring_); })) return *st;
    if (Status st = ring_.awaitOpen()) return *st;
    if (ring_.tapExpected()) {
      if (Status st = tapThread_.start("hash", [this] { ring_.tapTo(); })) return *st;
    }
    length_ = transfer_->head().length;
    return transfer_->head();
  }

  Status PushTo(stream::ByteSink& sink) override {
    if (!onTransfer_) return ring_.PushTo(sink);
    Reporting reporting{*this, sink, std::this_thread::get_id() == owner_};
    return ring_.PushTo(reporting);
  }
  void Abandon() override {
    ring_.Abandon();
    transfer_->abandon();
  }
  bool EndAtArrived() override {
    transfer_->endAtArrived();
    return true;
  }
  void ReportProgress() override {
    const std::int64_t received = received_;
    if (!onTransfer_ || received == reported_) return;
    reported_ = received;
    onTransfer_(received, length_);
  }

 private:
  struct Reporting final : stream::ByteSink {
    TransferBody& body;
    stream::ByteSink& sink;
    bool onOwner;
    Reporting(TransferBody& b, stream::ByteSink& s, bool owner)
        : body(b), sink(s), onOwner(owner) {}
    bool Write(std::span<const std::uint8_t> bytes) override {
      body.received_ += static_cast<std::int64_t>(bytes.size());
      if (onOwner) body.ReportProgress();
      return sink.Write(bytes);
    }
    void Idle() override { sink.Idle(); }
  };

  std::unique_ptr<Transfer> transfer_;
  stream::ByteRing ring_;
  TransferReport onTransfer_;
  const std::thread::id owner_ = std::this_thread::get_id();
  std::atomic<std::int64_t> received_ = 0;
  std::int64_t reported_ = 0, length_ = -1;
  HelperThread thread_, tapThread_;
};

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
