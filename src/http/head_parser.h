// The head of each response as libcurl's header callback hands it over, a line at a time, and the
// rules by which its body is framed. libcurl frames the body itself: at the end of each head the
// parser asks it for the length it enforces (CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, -1 when it
// enforces none, as when a Transfer-Encoding overrides the length), and keeps libcurl 7.88's rule
// for decoding chunks (a coding of the Transfer-Encoding list that is "chunked" itself, in any
// case), which libcurl has no query for. Content-Length values that disagree (in repeated fields
// or in one list), and a length without a Transfer-Encoding that libcurl does not enforce (one too
// large for it), are invalid framing: the header callback aborts the transfer then, before any of
// the body is taken. A body framed by neither a length nor chunks ends with the connection; over
// TLS that end is the server's only if it sent close_notify first (TlsWatcher sees it), since
// libcurl takes a bare end of the connection for a clean one.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kitbag::http {

// The latest response's head, of the transfer on one easy handle; the transfer thread's alone.
class HeadParser {
 public:
  explicit HeadParser(CURL* easy) : easy_(easy) {}

  enum class Line {
    kTaken,
    kNewResponse,  // a status line: a new response starts (after a redirect, the next one)
    kInvalid,      // the framing is invalid (framingError() says why): the transfer is to abort
  };
  // One line of a head, its line end included.
  Line take(std::string_view line);

  // Whether the latest response's head is complete.
  bool complete() const { return complete_; }
  // The status line after its protocol: the code, a space and the reason phrase.
  const std::string& status() const { return status_; }
  // The Content-Encoding fields as sent, joined by commas in the order they came.
  const std::string& contentEncoding() const { return contentEncoding_; }
  // Why the latest response's framing is invalid; empty while it is not.
  const std::string& framingError() const { return framingError_; }
  // As libcurl read it.
  int statusCode() const;
  // The body's length that libcurl enforces, or -1 when it enforces none.
  std::int64_t enforcedLength() const;
  // At the body's clean end: fails when the body ended with a TLS connection that gave no
  // close_notify (`closeNotify`) and libcurl framed it neither by a length nor by chunks.
  Status cutShort(bool closeNotify) const;

 private:
  // At the end of a head: whether libcurl frames the body, or the framing is invalid.
  bool judgeFraming();
  void startResponse(std::string_view statusLine);
  // False when a value disagrees with the first one sent.
  bool takeContentLength(std::string_view values);
  void takeContentEncoding(std::string_view value);

  CURL* easy_;
  bool complete_ = false;
  bool coded_ = false;         // names a Transfer-Encoding
  bool chunked_ = false;       // libcurl decodes the body from chunks
  bool framed_ = false;        // libcurl ends the body by a length or the last chunk
  std::string contentLength_;  // the first value sent
  std::string framingError_;
  std::string status_;
  std::string contentEncoding_;
};

}  // namespace kitbag::http
