// Download and extraction of a tar archive in one pass: the response body is inflated when the
// URL names a gzip archive and unpacked as it arrives, with no temporary file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "extract/extract.h"
#include "http/http_client.h"

namespace kitbag::archiver {

// The option record of one DownloadAndExtract call.
struct Options {
  // When set and no client is supplied, the server's TLS certificate is not verified.
  bool InsecureSkipVerify = false;
  // A client used unchanged when present.
  std::shared_ptr<http::HTTPClient> HTTPClient;
  // Called once per entry before it is acted on.
  extract::EntryReport OnProgress;
  // Called on the calling thread as the response body is read, when set: bytes received so far
  // and the total.
  http::TransferReport OnTransfer;
  // When not empty: the SHA-256 the body must have (64 hex digits, either case), after undoing
  // a content encoding and before the URL's own gzip is inflated. The body is then read to its
  // end, and a complete body with another digest fails under "failed to download: ".
  std::string Sha256;
};

// A function that modifies an option record.
using Option = std::function<void(Options&)>;

// An Option that sets InsecureSkipVerify.
Option WithInsecureSkipVerify();

// An Option that sets Sha256.
Option WithSha256(std::string hex);

// Fetches the tar archive at `url` (gzip-compressed when it ends in ".tar.gz" or ".tgz") and
// unpacks it into `destDir`, applying `opts` in order to an all-zero record; the error starts
// with one of "failed to create request: ", "failed to download: ", "bad status: ",
// "failed to create gzip reader: " or "failed to extract tar: ".
Status DownloadAndExtract(Context& ctx, const std::string& url, const std::string& destDir,
                          const std::vector<Option>& opts);

}  // namespace kitbag::archiver
