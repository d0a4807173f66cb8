// gzip decompression as a push-style stage: the compressed body is pushed in, ISA-L's streaming
// inflate decodes it into a fixed buffer, and the output is pushed on. Concatenated members read
// as one stream.
#pragma once

#include <isa-l/igzip_lib.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/error.h"
#include "stream/stream.h"

namespace kitbag::stream {

class GzipSource final : public ByteSource {
 public:
  // `body` must outlive the source.
  explicit GzipSource(ByteSource& body);
  ~GzipSource() override;
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  // Reads the body until the first member's header is complete; fails when it is not a gzip
  // header or the body ends or fails first.
  Status open();

  // Pushes the inflated stream into `sink`; corrupt data, a CRC-32 or length that does not
  // match at the end of a member, a stream cut inside a member and a failure of the body are
  // returned. A sink that declines pauses the stream: the next push resumes where it stopped.
  Status PushTo(ByteSink& sink) override;
  void Abandon() override { body_.Abandon(); }
  bool EndAtArrived() override { return body_.EndAtArrived(); }
  void ReportProgress() override { body_.ReportProgress(); }

  // A header longer than this (file name and comment included) is refused.
  static constexpr std::size_t kMaxHeader = 1 << 20;

 private:
  class HeaderProbe;
  class Inflater;

  // Reads the current member's header from the state's input; fails on a header that is not
  // gzip or is too long, and leaves inHeader_ set while the header needs more input.
  Status readHeader();
  // Starts the next member: a fresh state that reads a header first.
  void startMember();
  // After a sink declined: keeps the unread input and what the last inflate call reported
  // (`rc`), for the next push.
  void pause(int rc);

  ByteSource& body_;
  std::unique_ptr<inflate_state> state_;  // fixed size: window and tables included
  isal_gzip_header header_{};
  bool inHeader_ = true;
  std::size_t headerSeen_ = 0;  // bytes of the current header read so far
  bool memberEnded_ = false;
  std::vector<std::uint8_t> pending_;  // input left over after the first header or a decline
  bool resume_ = false;                // pending_ (even empty) goes through the state first
  Status failed_;                      // corrupt data met by the call whose output was declined
  std::unique_ptr<std::uint8_t[]> out_;
};

}  // namespace kitbag::stream
