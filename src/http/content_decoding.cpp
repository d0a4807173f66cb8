// The gzip-decoded body opens its inflate stage on the first read, so that a body that is not
// gzip fails as a read of the body, after the response's status has been looked at; the
// header is read on the reader's thread, the rest is inflated on a thread of its own.
#include "http/content_decoding.h"

#include <optional>
#include <string>

#include "core/format.h"
#include "stream/gzip_source.h"
#include "stream/read_ahead.h"

namespace kitbag::http {

namespace {

class GzipDecodedBody final : public stream::ByteSource {
 public:
  GzipDecodedBody(Context& ctx, std::unique_ptr<stream::ByteSource> body, stream::ByteSink* tap)
      : body_(std::move(body)), gzip_(*body_), inflated_(ctx, gzip_, "inflate", tap) {}

  Status PushTo(stream::ByteSink& sink) override {
    if (!opened_) {
      opened_ = true;
      openFailure_ = gzip_.open();
      if (!openFailure_) openFailure_ = inflated_.start();
    }
    if (openFailure_) return openFailure_;
    return inflated_.PushTo(sink);
  }
  void Abandon() override { inflated_.Abandon(); }
  bool EndAtArrived() override { return body_->EndAtArrived(); }
  void ReportProgress() override { body_->ReportProgress(); }

 private:
  // In the order they are built on each other, so the inflate thread ends first, then the
  // decoder goes, then the body.
  std::unique_ptr<stream::ByteSource> body_;
  stream::GzipSource gzip_;
  stream::ReadAhead inflated_;
  bool opened_ = false;
  Status openFailure_;
};

class UnsupportedEncodingBody final : public stream::ByteSource {
 public:
  UnsupportedEncodingBody(std::unique_ptr<stream::ByteSource> body, std::string_view encoding)
      : body_(std::move(body)), encoding_(encoding) {}

  Status PushTo(stream::ByteSink&) override {
    return Error(format("unsupported content encoding %q", encoding_));
  }
  void Abandon() override { body_->Abandon(); }
  bool EndAtArrived() override { return true; }  // its first read fails at once

 private:
  std::unique_ptr<stream::ByteSource> body_;
  std::string encoding_;
};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::unique_ptr<stream::ByteSource> decodeContent(Context& ctx,
                                                  std::unique_ptr<stream::ByteSource> body,
                                                  std::string_view encoding,
                                                  stream::ByteSink* tap) {
  encoding = trimmed(encoding);
  if (isIdentityEncoding(encoding)) return body;
  const std::string name = lower(encoding);
  if (name == "gzip" || name == "x-gzip")
    return std::make_unique<GzipDecodedBody>(ctx, std::move(body), tap);
  return std::make_unique<UnsupportedEncodingBody>(std::move(body), encoding);
}

bool isIdentityEncoding(std::string_view encoding) {
  const std::string name = lower(trimmed(encoding));
  return name.empty() || name == "identity";
}

}  // namespace kitbag::http
