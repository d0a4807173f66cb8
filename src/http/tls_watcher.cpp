// OpenSSL's info callback carries no argument of its own, so a TLS context keeps its watcher in
// its ex_data, under an index taken once per process; the message callback is given its own.
#include "http/tls_watcher.h"

#include "core/format.h"

namespace kitbag::http {

namespace {

// OpenSSL reads the socket in pieces this large instead of one record header, then its body:
// a single recvfrom carries many records.
constexpr std::size_t kTlsReadAhead = std::size_t{256} * 1024;

// Where a TLS context keeps the watcher it serves, for OpenSSL's info callback.
int watcherIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

}  // namespace

CURLcode TlsWatcher::onTlsContext(CURL*, void* sslCtx, void* self) {
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  if (watcherIndex() < 0 || SSL_CTX_set_ex_data(ctx, watcherIndex(), self) != 1) {
    return CURLE_SSL_CONNECT_ERROR;
  }
  SSL_CTX_set_info_callback(ctx, &TlsWatcher::onInfo);
  SSL_CTX_set_msg_callback(ctx, &TlsWatcher::onMessage);
  SSL_CTX_set_msg_callback_arg(ctx, self);
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, kTlsReadAhead);
  return CURLE_OK;
}

void TlsWatcher::onInfo(const SSL* ssl, int where, int value) {
  if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (value & 0xff) != SSL_AD_CLOSE_NOTIFY) {
    return;
  }
  auto* w = static_cast<TlsWatcher*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), watcherIndex()));
  if (w != nullptr) w->closeNotify_ = true;
}

void TlsWatcher::onMessage(int written, int, int type, const void*, std::size_t, SSL*, void* self) {
  if (written == 0 && type == SSL3_RT_HEADER) ++static_cast<TlsWatcher*>(self)->recordsRead_;
}

Result<bool> HeldRecordsNudge::nudge() {
  if (!held() || (nudged_ && tls_.recordsRead() == recordsAtNudge_)) {
    nudged_ = false;
    return false;
  }
  nudged_ = true;
  recordsAtNudge_ = tls_.recordsRead();
  CURLcode rc = curl_easy_pause(easy_, CURLPAUSE_RECV);
  if (rc == CURLE_OK) rc = curl_easy_pause(easy_, CURLPAUSE_CONT);
  if (rc != CURLE_OK) return Error(format("curl: %s", curl_easy_strerror(rc)));
  return true;
}

bool HeldRecordsNudge::held() const {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
      info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr) {
    return false;
  }
  return SSL_has_pending(static_cast<const SSL*>(info->internals)) == 1;
}

}  // namespace kitbag::http
