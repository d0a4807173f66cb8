// The handles are made with the transfer and go first when it goes, before the pieces they call
// back into: closing a connection may still call the TLS watcher's callbacks.
#include "http/transfer.h"

#include <span>
#include <string_view>

#include "http/content_decoding.h"
#include "http/transfer_options.h"

namespace kitbag::http {

namespace {

constexpr const char* kNotArrived = "the rest of the body had not arrived";

}  // namespace

Transfer::Transfer(Context& ctx)
    : multi_(curl_multi_init()),
      easy_(curl_easy_init()),
      parser_(easy_.get()),
      loop_(ctx, multi_.get(), easy_.get(), tls_) {}

Transfer::~Transfer() {
  loop_.remove();
  // Closing a connection may still call back into this transfer.
  easy_.reset();
  multi_.reset();
}

Status Transfer::start(const CurlClientConfig& config, const Request& request) {
  if (!multi_ || !easy_) return Error("curl: cannot create a transfer");
  tap_ = request.tap;
  const TransferCallbacks callbacks{.errorBuffer = errorBuffer_,
                                    .onWrite = &Transfer::onWrite,
                                    .onHeader = &Transfer::onHeader,
                                    .onTlsContext = &TlsWatcher::onTlsContext,
                                    .transfer = this,
                                    .tls = &tls_};
  if (Status st = setTransferOptions(easy_.get(), config, request, callbacks)) return st;
  return loop_.add();
}

std::size_t Transfer::onHeader(char* data, std::size_t, std::size_t size, void* self) {
  auto& t = *static_cast<Transfer*>(self);
  switch (t.parser_.take(std::string_view(data, size))) {
    case HeadParser::Line::kInvalid:
      return 0;  // aborts the transfer before any of the body is taken
    case HeadParser::Line::kNewResponse:
      t.tls_.newResponse();
      break;
    case HeadParser::Line::kTaken:
      break;
  }
  return size;
}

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

void Transfer::run(stream::ByteRing& ring) {
  ring_ = &ring;
  Status st = awaitResponse();
  if (!st) {
    openRing();
    if (!loop_.done()) st = loop_.drive(ring, [this] { return declined_; });
    if (!st && loop_.notArrived()) st = Error(kNotArrived);
    if (!st && !declined_ && !loop_.abandoned()) st = outcome();
  }
  ring.close(std::move(st));
}

Status Transfer::awaitResponse() {
  if (Status st = loop_.drive(*ring_, [this] { return bodyStarted_; })) return st;
  if (!loop_.done() || loop_.result() == CURLE_OK || bodyStarted_) return std::nullopt;
  // A final response whose head arrived whole failed in its body: that is the body's failure,
  // reported when the body is read. A redirect that could not be followed is the request's.
  const int code = parser_.statusCode();
  if (parser_.complete() && (code < 300 || code >= 400)) return std::nullopt;
  return outcome();
}

Status Transfer::outcome() const {
  if (!parser_.framingError().empty()) return Error(parser_.framingError());
  if (loop_.result() == CURLE_OK) return parser_.cutShort(tls_.closeNotify());
  if (errorBuffer_[0] != '\0') return Error(errorBuffer_);
  return Error(curl_easy_strerror(loop_.result()));
}

void Transfer::openRing() {
  if (opened_) return;
  opened_ = true;
  const std::int64_t length = parser_.enforcedLength();
  head_ = Head{parser_.statusCode(), parser_.status(), parser_.contentEncoding(),
               length > 0 ? length : -1};
  // A coded body is shown to the tap by the stage that decodes it.
  if (tap_ != nullptr && isIdentityEncoding(parser_.contentEncoding())) ring_->expectTap(*tap_);
  ring_->open();
}

}  // namespace kitbag::http
