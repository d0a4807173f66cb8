// DownloadAndExtract: chooses the client, sends the GET, checks the status, chains the body
// through the hash stage (when a digest is expected or Debug lines would show it) and the
// inflate stage (when the URL names a gzip archive), and hands the stream to the tar walker.
// The hash runs on the inflate thread when there is one, else on a read-ahead thread of its own.
// Each failure is logged in Chinese at Debug and returned under its fixed prefix.
#include "archiver/archiver.h"

#include <algorithm>
#include <optional>

#include "archiver/curl_client.h"
#include "archiver/extract.h"
#include "archiver/gzip_source.h"
#include "archiver/read_ahead.h"
#include "archiver/sha256_source.h"
#include "core/format.h"
#include "logger/default.h"

namespace kitbag::archiver {

namespace {

using logger::Debug;

// The body of a response that came without one.
class EmptySource final : public ByteSource {
 public:
  Status PushTo(ByteSink&) override { return std::nullopt; }
};

// Takes what a read-on yields and keeps nothing: the hash sees every byte on its way here.
class Discard final : public ByteSink {
 public:
  bool Write(std::span<const std::uint8_t>) override { return true; }
};

// After the archive was read whole and the rest of the body read through the hash (`rest`,
// what cut it short): the digest of the whole body, checked against the one expected, or
// logged when none is. Without an expectation nothing here fails the call.
Status checkDigest(Sha256Source& hashed, const Status& rest, const std::string& destDir,
                   const Options& options) {
  if (rest) {
    Debug("读取响应体剩余部分失败: %v", *rest);
    if (options.Sha256.empty()) return std::nullopt;
    return wrap("failed to download", *rest);
  }
  Result<std::string> got = hashed.digest();
  if (!got) {
    Debug("计算 SHA-256 失败: %v", got.error());
    if (options.Sha256.empty()) return std::nullopt;
    return wrap("failed to download", got.error());
  }
  if (options.Sha256.empty()) {
    Debug("下载内容的 SHA-256: %s", *got);
    return std::nullopt;
  }
  if (*got != options.Sha256) {
    Debug("SHA-256 不匹配: %s，期望 %s", *got, options.Sha256);
    return wrap("failed to download",
                Error(format("the archive's SHA-256 is %s, expected %s; what was unpacked into %s "
                             "must not be used",
                             *got, options.Sha256, destDir)));
  }
  Debug("SHA-256 校验通过: %s", *got);
  return std::nullopt;
}

// Unpacks the body of a successful response, through the inflate stage when `url` names a gzip
// archive: its header read here, the rest inflated on a thread of its own, which also runs the
// hash. Any other body is hashed on a read-ahead thread of its own, beside the extraction.
Status extractBody(Context& ctx, const std::string& url, ByteSource* responseBody,
                   const std::string& destDir, const Options& options) {
  EmptySource empty;
  ByteSource* body = responseBody ? responseBody : &empty;
  // Hashed as it was sent, less any content encoding: ahead of the URL's own gzip.
  std::optional<Sha256Source> hashed;
  if (!options.Sha256.empty() || logger::debugEnabled()) {
    hashed.emplace(*body);
    if (Status st = hashed->start()) {
      Debug("下载失败: %v", *st);
      return wrap("failed to download", *st);
    }
    body = &*hashed;
  }
  ByteSource* source = body;
  // The decompressor is closed when this returns, before the caller closes the body, and the
  // threads have ended before that.
  std::optional<GzipSource> gzip;
  std::optional<ReadAhead> inflated;
  std::optional<ReadAhead> hashAhead;
  const bool isGzipped = url.ends_with(".tar.gz") || url.ends_with(".tgz");
  if (isGzipped) {
    Debug("检测到 gzip 压缩格式");
    gzip.emplace(*body);
    if (Status st = gzip->open()) {
      Debug("创建 gzip reader 失败: %v", *st);
      return wrap("failed to create gzip reader", *st);
    }
    inflated.emplace(ctx, *gzip, "inflate");
    if (Status st = inflated->start()) {
      Debug("创建 gzip reader 失败: %v", *st);
      return wrap("failed to create gzip reader", *st);
    }
    source = &*inflated;
  } else {
    Debug("tar 格式（未压缩）");
    if (hashed) {
      hashAhead.emplace(ctx, *hashed, "hash");
      if (Status st = hashAhead->start()) {
        Debug("下载失败: %v", *st);
        return wrap("failed to download", *st);
      }
      source = &*hashAhead;
    }
  }
  if (Status st = extractTar(*source, destDir, options)) {
    return wrap("failed to extract tar", *st);
  }
  if (!hashed) return std::nullopt;
  // The tar walker stops at the archive's end marker; the rest of the body counts for the hash,
  // and the digest is taken only once the thread that hashed has ended.
  Status rest;
  if (inflated) {
    // Here the hash reads on through the body, so the inflate thread must have let go of it.
    inflated->finish();
    rest = hashed->drain();
  } else {
    Discard discard;
    rest = hashAhead->PushTo(discard);
    hashAhead->finish();
  }
  return checkDigest(*hashed, rest, destDir, options);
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

}  // namespace

Option WithInsecureSkipVerify() {
  return [](Options& o) { o.InsecureSkipVerify = true; };
}

Option WithSha256(std::string hex) {
  return [hex = std::move(hex)](Options& o) { o.Sha256 = hex; };
}

Status DownloadAndExtract(Context& ctx, const std::string& url, const std::string& destDir,
                          const std::vector<Option>& opts) {
  Options options{};
  for (const Option& opt : opts) {
    if (opt) opt(options);
  }
  Debug("开始下载和解压: %s -> %s", url, destDir);
  if (!options.Sha256.empty()) {
    if (Status st = normaliseSha256(options.Sha256)) {
      Debug("创建请求失败: %v", *st);
      return wrap("failed to create request", *st);
    }
  }

  std::shared_ptr<HTTPClient> client = options.HTTPClient;
  if (!client) {
    if (options.InsecureSkipVerify) Debug("TLS 证书验证已禁用");
    client = newCurlClient(CurlClientConfig{.verifyPeer = !options.InsecureSkipVerify});
  }

  Debug("发起 HTTP 请求: %s", url);
  Result<Request> request = newRequest(ctx, "GET", url);
  if (!request) {
    Debug("创建请求失败: %v", request.error());
    return wrap("failed to create request", request.error());
  }
  request->onTransfer = options.OnTransfer;
  Result<Response> response = client->Do(*request);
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
  if (Status st = extractBody(ctx, url, response->body.get(), destDir, options)) return st;
  Debug("解压完成");
  return std::nullopt;
}

}  // namespace kitbag::archiver
