// Field names are matched without regard to case, as HTTP has them; values keep what the server
// sent, less the white space around them.
#include "http/head_parser.h"

#include <strings.h>

#include "core/format.h"

namespace kitbag::http {

namespace {

constexpr std::string_view kContentEncoding = "content-encoding:";
constexpr std::string_view kContentLength = "content-length:";
constexpr std::string_view kTransferEncoding = "transfer-encoding:";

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

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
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

}  // namespace

HeadParser::Line HeadParser::take(std::string_view line) {
  if (line == "\r\n" || line == "\n") {
    if (!judgeFraming()) return Line::kInvalid;
    complete_ = true;
  } else if (line.starts_with("HTTP/")) {
    startResponse(line);
    return Line::kNewResponse;
  } else if (hasFieldName(line, kTransferEncoding)) {
    coded_ = true;
    if (listsChunked(line.substr(kTransferEncoding.size()))) chunked_ = true;
  } else if (hasFieldName(line, kContentLength)) {
    if (!takeContentLength(line.substr(kContentLength.size()))) return Line::kInvalid;
  } else if (hasFieldName(line, kContentEncoding)) {
    takeContentEncoding(line.substr(kContentEncoding.size()));
  }
  return Line::kTaken;
}

void HeadParser::startResponse(std::string_view statusLine) {
  complete_ = false;
  statusLine = withoutLineEnd(statusLine);
  const std::size_t space = statusLine.find(' ');
  status_ = space == std::string_view::npos ? "" : std::string(statusLine.substr(space + 1));
  contentEncoding_.clear();
  contentLength_.clear();
  coded_ = false;
  chunked_ = false;
  framed_ = false;
}

// Every value, in repeated fields or in one list, must be the same: a body framed two ways
// cannot be trusted to end where it should.
bool HeadParser::takeContentLength(std::string_view values) {
  while (true) {
    const std::size_t comma = values.find(',');
    const std::string_view value = trimmed(values.substr(0, comma));
    if (contentLength_.empty()) {
      contentLength_ = value;
    } else if (value != contentLength_) {
      framingError_ =
          format("invalid response framing: Content-Length %s and %s", contentLength_, value);
      return false;
    }
    if (comma == std::string_view::npos) return true;
    values.remove_prefix(comma + 1);
  }
}

// Repeated fields list the encodings in the order they were applied.
void HeadParser::takeContentEncoding(std::string_view value) {
  value = withoutLineEnd(value);
  if (!contentEncoding_.empty()) contentEncoding_ += ",";
  contentEncoding_ += value;
}

bool HeadParser::judgeFraming() {
  const std::int64_t length = enforcedLength();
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

int HeadParser::statusCode() const {
  long code = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<int>(code);
}

std::int64_t HeadParser::enforcedLength() const {
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
  return length;
}

// A body libcurl frames by neither a length nor chunks ends with the connection; over TLS that end
// is the server's only if it sent close_notify first, else anyone on the path may have cut it.
Status HeadParser::cutShort(bool closeNotify) const {
  if (closeNotify || framed_) return std::nullopt;
  const char* scheme = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_SCHEME, &scheme);
  if (scheme == nullptr || strcasecmp(scheme, "https") != 0) return std::nullopt;
  return Error(
      "the TLS connection ended without close_notify before the body's end was known: the body "
      "may be cut short");
}

}  // namespace kitbag::http
