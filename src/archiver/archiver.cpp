// DownloadAndExtract: chooses the client, sends the GET, checks the status, chains the body
// through the inflate stage (when the URL names a gzip archive) and hands the stream to the tar
// walker; each failure is logged in Chinese at Debug and returned under its fixed prefix.
// When a digest is expected (WithSha256) or Debug lines would show it, the body is hashed as it
// was sent, less any content encoding, so for a .tar.gz the hash covers the compressed file: the
// libcurl client shows it to the hash from the ring that holds those bytes, on the thread that
// receives or decodes them (Response::tapped); a caller's client that does not has it hashed as
// it is read here, through a TapSource. The tar walker stops at the end marker. With a digest to
// check, the rest of the body is then read on here to its end and discarded, so the hash sees
// every byte; for gzip only after finishing the inflate thread, as the read-on needs every stage
// before it to resume where it declined. A digest that is only shown waits for nothing:
// ByteSource::EndAtArrived has the transfer read on only while the socket has bytes ready and then
// end the body with "the rest of the body had not arrived", so the Debug line shows either the
// whole body's digest or why there is none. The digest is taken only once the body has ended,
// after the last byte any thread showed the hash. A pinned archive is unpacked into a staging
// directory and put in place only once its digest matched. Every stage is gone before what it
// reads from: the inflate thread is joined before the decompressor goes, and that before the
// response's body.
#include "archiver/archiver.h"

#include <algorithm>
#include <optional>

#include "core/context.h"
#include "core/format.h"
#include "extract/extract.h"
#include "extract/staging.h"
#include "http/curl_client.h"
#include "logger/default.h"
#include "stream/gzip_source.h"
#include "stream/read_ahead.h"
#include "stream/sha256_hash.h"
#include "stream/tap_source.h"

namespace kitbag::archiver {

namespace {

using logger::Debug;

// The body of a response that came without one.
class EmptySource final : public stream::ByteSource {
 public:
  Status PushTo(stream::ByteSink&) override { return std::nullopt; }
};

// Takes what a read-on yields and keeps nothing: the hash sees every byte on its way here.
class Discard final : public stream::ByteSink {
 public:
  bool Write(std::span<const std::uint8_t>) override { return true; }
};

// Without an expectation the digest is only shown, so a body that did not end whole fails
// nothing: the Debug line says why there is no digest. An interrupt always fails the call.
bool onlyShown(Context& ctx, const Error& why, const Options& options) {
  if (!options.Sha256.empty() || ctx.cancelled()) return false;
  Debug("未计算下载内容的 SHA-256: %v", why);
  return true;
}

// After the archive was read whole and the rest of the body read through the hash (`rest`,
// what cut it short): the digest of the whole body, checked against the one expected, or
// logged when none is.
Status checkDigest(Context& ctx, stream::Sha256Hash& hash, const Status& rest,
                   const Options& options) {
  if (rest) {
    if (onlyShown(ctx, *rest, options)) return std::nullopt;
    Debug("读取响应体剩余部分失败: %v", *rest);
    return wrap("failed to download", *rest);
  }
  Result<std::string> got = hash.digest();
  if (!got) {
    if (onlyShown(ctx, got.error(), options)) return std::nullopt;
    Debug("计算 SHA-256 失败: %v", got.error());
    return wrap("failed to download", got.error());
  }
  if (options.Sha256.empty()) {
    Debug("下载内容的 SHA-256: %s", *got);
    return std::nullopt;
  }
  if (*got != options.Sha256) {
    Debug("SHA-256 不匹配: %s，期望 %s", *got, options.Sha256);
    return wrap("failed to download",
                Error(format("the archive's SHA-256 is %s, expected %s", *got, options.Sha256)));
  }
  Debug("SHA-256 校验通过: %s", *got);
  return std::nullopt;
}

// After the archive's end marker, where the tar walker stopped: the rest of the body read through
// the hash, and the digest checked. A digest that is only shown must not keep the run waiting
// for the server: what has already arrived is hashed, and the digest shown only if that was the
// whole body.
Status checkRest(Context& ctx, stream::ByteSource& body, stream::ReadAhead* inflated,
                 stream::Sha256Hash& hash, const Options& options) {
  if (options.Sha256.empty() && !body.EndAtArrived()) {
    Debug("未计算下载内容的 SHA-256: %s", "the HTTP client cannot tell what has arrived");
    return std::nullopt;
  }
  // Once the body has ended, the threads that showed it to the hash are done with it.
  if (inflated != nullptr) inflated->finish();
  Discard discard;
  const Status rest = body.PushTo(discard);
  return checkDigest(ctx, hash, rest, options);
}

// A pinned archive is unpacked aside, into a staging directory beside `destDir`.
Result<std::unique_ptr<extract::StagingDir>> stageIfPinned(const std::string& destDir,
                                                           const Options& options) {
  if (options.Sha256.empty()) return std::unique_ptr<extract::StagingDir>();
  Result<std::unique_ptr<extract::StagingDir>> staging = extract::StagingDir::create(destDir);
  if (!staging) {
    Debug("创建暂存目录失败: %v", staging.error());
    return wrap("failed to extract tar", staging.error());
  }
  Debug("解压到暂存目录: %s", (*staging)->path());
  return staging;
}

// Once the digest matched: what was staged goes in place, unless the run was interrupted first.
Status placeVerified(Context& ctx, extract::StagingDir& staging, const std::string& destDir) {
  if (ctx.cancelled()) {
    Debug("下载失败: %v", canceledError());
    return wrap("failed to download", canceledError());
  }
  if (Status st = staging.putInPlace()) {
    Debug("放置校验通过的文件失败: %v", *st);
    return wrap("failed to extract tar", *st);
  }
  Debug("校验通过的文件已放入 %s", destDir);
  return std::nullopt;
}

// When `url` names a gzip archive: the inflate stage in front of `body`, its first member's
// header read here, on the command's thread, and the rest inflated on a thread of its own.
Status inflateIfGzip(Context& ctx, const std::string& url, stream::ByteSource& body,
                     std::optional<stream::GzipSource>& gzip,
                     std::optional<stream::ReadAhead>& inflated) {
  if (!url.ends_with(".tar.gz") && !url.ends_with(".tgz")) {
    Debug("tar 格式（未压缩）");
    return std::nullopt;
  }
  Debug("检测到 gzip 压缩格式");
  gzip.emplace(body);
  if (Status st = gzip->open()) {
    Debug("创建 gzip reader 失败: %v", *st);
    return wrap("failed to create gzip reader", *st);
  }
  inflated.emplace(ctx, *gzip, "inflate");
  if (Status st = inflated->start()) {
    Debug("创建 gzip reader 失败: %v", *st);
    return wrap("failed to create gzip reader", *st);
  }
  return std::nullopt;
}

// Unpacks the body of a successful response, through the inflate stage when `url` names a gzip
// archive. With a `hash`, the rest of the body after the archive's end is read on through it,
// and the digest checked; a pinned one reaches `destDir` only once it matched.
Status extractBody(Context& ctx, const std::string& url, http::Response& response,
                   stream::Sha256Hash* hash, const std::string& destDir, const Options& options) {
  EmptySource empty;
  stream::ByteSource* body = response.body ? response.body.get() : &empty;
  std::optional<stream::TapSource> tapped;
  if (hash != nullptr && !response.tapped) {
    tapped.emplace(*body, *hash);
    body = &*tapped;
  }
  // The decompressor is closed when this returns, before the caller closes the body, and the
  // inflate thread has ended before that.
  std::optional<stream::GzipSource> gzip;
  std::optional<stream::ReadAhead> inflated;
  if (Status st = inflateIfGzip(ctx, url, *body, gzip, inflated)) return st;
  stream::ByteSource* source = inflated ? &*inflated : body;
  Result<std::unique_ptr<extract::StagingDir>> staging = stageIfPinned(destDir, options);
  if (!staging) return staging.error();
  const int into = *staging ? (*staging)->fd() : -1;
  if (Status st = extract::extractTar(*source, destDir, options.OnProgress, into)) {
    return wrap("failed to extract tar", *st);
  }
  if (hash == nullptr) return std::nullopt;
  if (Status st = checkRest(ctx, *body, inflated ? &*inflated : nullptr, *hash, options)) {
    return st;
  }
  if (!*staging) return std::nullopt;
  return placeVerified(ctx, **staging, destDir);
}

bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Puts `hex` in lower case; fails when it is no SHA-256.
Status normaliseSha256(std::string& hex) {
  for (char& c : hex) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  if (hex.size() != 64 || !std::all_of(hex.begin(), hex.end(), isLowerHexDigit)) {
    return Error(format("SHA-256 %q is not 64 hex digits", hex));
  }
  return std::nullopt;
}

// The record `opts` make of an all-zero one, applied in order.
Options optionsFrom(const std::vector<Option>& opts) {
  Options options{};
  for (const Option& opt : opts) {
    if (opt) opt(options);
  }
  return options;
}

// The caller's client, else a libcurl one.
std::shared_ptr<http::HTTPClient> clientFor(const Options& options) {
  if (options.HTTPClient) return options.HTTPClient;
  if (options.InsecureSkipVerify) Debug("TLS 证书验证已禁用");
  return http::newCurlClient(http::CurlClientConfig{.verifyPeer = !options.InsecureSkipVerify});
}

// When a digest is expected or Debug lines would show it: the hash, started, as the request's
// tap. Hashed as it was sent, less any content encoding: ahead of the URL's own gzip.
Status tapIfHashed(std::optional<stream::Sha256Hash>& hash, http::Request& request,
                   const Options& options) {
  if (options.Sha256.empty() && !logger::debugEnabled()) return std::nullopt;
  hash.emplace();
  if (Status st = hash->start()) {
    Debug("下载失败: %v", *st);
    return wrap("failed to download", *st);
  }
  request.tap = &*hash;
  return std::nullopt;
}

}  // namespace

Option WithInsecureSkipVerify() {
  return [](Options& o) { o.InsecureSkipVerify = true; };
}

Option WithSha256(std::string hex) {
  return [hex = std::move(hex)](Options& o) { o.Sha256 = hex; };
}

Status DownloadAndExtract(Context& ctx, const std::string& url, const std::string& destDir,
                          const std::vector<Option>& opts) {
  Options options = optionsFrom(opts);
  Debug("开始下载和解压: %s -> %s", url, destDir);
  if (!options.Sha256.empty()) {
    if (Status st = normaliseSha256(options.Sha256)) {
      Debug("创建请求失败: %v", *st);
      return wrap("failed to create request", *st);
    }
  }
  std::shared_ptr<http::HTTPClient> client = clientFor(options);

  Debug("发起 HTTP 请求: %s", url);
  Result<http::Request> request = http::newRequest(ctx, "GET", url);
  if (!request) {
    Debug("创建请求失败: %v", request.error());
    return wrap("failed to create request", request.error());
  }
  request->onTransfer = options.OnTransfer;
  // Before the response: the hash outlives it, as its threads may be showing it the body.
  std::optional<stream::Sha256Hash> hash;
  if (Status st = tapIfHashed(hash, *request, options)) return st;
  Result<http::Response> response = client->Do(*request);
  if (!response) {
    Debug("下载失败: %v", response.error());
    return wrap("failed to download", response.error());
  }
  // From here on the body is closed on every way out, with the response.
  if (response->statusCode != 200) {
    Debug("HTTP 状态码异常: %d", response->statusCode);
    return Error("bad status: " + response->status);
  }
  Debug("下载成功，准备解压");
  if (Status st = extractBody(ctx, url, *response, hash ? &*hash : nullptr, destDir, options)) {
    return st;
  }
  Debug("解压完成");
  return std::nullopt;
}

}  // namespace kitbag::archiver
