// gzip decompression as a push-style stage: the compressed body is pushed in, inflated
// (GzipInflater: ISA-L's streaming inflate, the trailer's CRC-32 and length checked) and the
// output pushed on; concatenated members read as one stream. This is the one place gzip is
// inflated, both for a .tar.gz or .tgz URL and for a body sent with a gzip content encoding
// (libcurl's own decoding is off, and zlib is not used). open() reads the first member's header
// on the caller's thread, the command's, so a body that is not gzip fails before any thread
// starts; the rest is inflated by whoever pushes, the inflate thread of a ReadAhead.
#pragma once

#include <vector>

#include "core/error.h"
#include "stream/gzip_inflater.h"
#include "stream/stream.h"

namespace kitbag::stream {

class GzipSource final : public ByteSource {
 public:
  // `body` must outlive the source.
  explicit GzipSource(ByteSource& body) : body_(body) {}
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  // Reads the body until the first member's header is complete; fails when it is not a gzip
  // header (or one longer than GzipHeader::kMaxHeader) or the body ends or fails first.
  Status open();

  // Pushes the inflated stream into `sink`; corrupt data, a CRC-32 or length that does not
  // match at the end of a member, a stream cut inside a member and a failure of the body are
  // returned. A sink that declines pauses the stream: the next push resumes where it stopped.
  Status PushTo(ByteSink& sink) override;
  void Abandon() override { body_.Abandon(); }
  bool EndAtArrived() override { return body_.EndAtArrived(); }
  void ReportProgress() override { body_.ReportProgress(); }

 private:
  class HeaderProbe;
  class InflateSink;

  // Keeps what the inflater has not read of the current chunk, which is gone once its write
  // returns, to go through the inflater first at the next push.
  void keepUnread();

  ByteSource& body_;
  GzipInflater inflater_;
  std::vector<std::uint8_t> pending_;  // input left over after the first header or a decline
  bool resume_ = false;                // pending_ (even empty) goes through the inflater first
  Status failed_;                      // corrupt data met by the call whose output was declined
};

}  // namespace kitbag::stream
