// DownloadAndExtract: chooses the client, sends the GET, checks the status, chains the body
// through the inflate stage when the URL names a gzip archive, and hands the stream to the tar
// walker. Each failure is logged in Chinese at Debug and returned under its fixed prefix.
#include "archiver/archiver.h"

#include <optional>

#include "archiver/curl_client.h"
#include "archiver/extract.h"
#include "archiver/gzip_source.h"
#include "archiver/read_ahead.h"
#include "logger/default.h"

namespace kitbag::archiver {

namespace {

using logger::Debug;

// The body of a response that came without one.
class EmptySource final : public ByteSource {
 public:
  Status PushTo(ByteSink&) override { return std::nullopt; }
};

// Unpacks the body of a successful response, through the inflate stage when `url` names a gzip
// archive: its header read here, the rest inflated on a thread of its own.
Status extractBody(Context& ctx, const std::string& url, ByteSource* responseBody,
                   const std::string& destDir, const Options& options) {
  EmptySource empty;
  ByteSource* body = responseBody ? responseBody : &empty;
  ByteSource* source = body;
  // The decompressor is closed when this returns, before the caller closes the body, and its
  // thread has ended before that.
  std::optional<GzipSource> gzip;
  std::optional<ReadAhead> inflated;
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
  }
  if (Status st = extractTar(*source, destDir, options)) {
    return wrap("failed to extract tar", *st);
  }
  return std::nullopt;
}

}  // namespace

Option WithInsecureSkipVerify() {
  return [](Options& o) { o.InsecureSkipVerify = true; };
}

Status DownloadAndExtract(Context& ctx, const std::string& url, const std::string& destDir,
                          const std::vector<Option>& opts) {
  Options options{};
  for (const Option& opt : opts) {
    if (opt) opt(options);
  }
  Debug("开始下载和解压: %s -> %s", url, destDir);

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
