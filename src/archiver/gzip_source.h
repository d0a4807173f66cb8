// gzip decompression as a push-style stage: the compressed body is pushed in, zlib inflates it
// into a fixed buffer, and the output is pushed on. Concatenated members read as one stream.
#pragma once

#include <zlib.h>

#include <memory>
#include <optional>
#include <vector>

#include "archiver/stream.h"
#include "core/error.h"

namespace kitbag::archiver {

class GzipSource final : public ByteSource {
 public:
  // `body` must outlive the source.
  explicit GzipSource(ByteSource& body);
  ~GzipSource() override;
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  // Reads the body until the first member's header is complete; fails when it is not a gzip
  // header or the body ends or fails first.
  Status Open();

  // Pushes the inflated stream into `sink`; corrupt data, a stream cut inside a member and a
  // failure of the body are returned. A sink that declines ends the stream.
  Status PushTo(ByteSink& sink) override;

  // A header longer than this (file name and comment included) is refused.
  static constexpr std::size_t kMaxHeader = 1 << 20;

 private:
  class HeaderProbe;
  class Inflater;

  ByteSource& body_;
  z_stream zs_{};
  gz_header head_{};
  bool initialised_ = false;
  std::vector<std::uint8_t> pending_;  // input left over after the header
  std::unique_ptr<std::uint8_t[]> out_;
};

}  // namespace kitbag::archiver
