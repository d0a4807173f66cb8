// The inflate stage. Open() feeds the body to zlib with Z_BLOCK so that inflate stops right
// after the gzip header; what is left of that chunk is kept (at most one chunk) and inflated
// first when the stream is pushed on. The output buffer is fixed, so memory stays bounded by
// zlib's window and that buffer.
#include "archiver/gzip_source.h"

#include <cstring>
#include <string>

#include "core/format.h"

namespace kitbag::archiver {

namespace {

constexpr std::size_t kOutBuffer = 256 * 1024;

Error zlibError(const z_stream& zs, int code) {
  return Error(format("gzip: %s", zs.msg ? zs.msg : zError(code)));
}

}  // namespace

class GzipSource::HeaderProbe final : public ByteSink {
 public:
  explicit HeaderProbe(GzipSource& gz) : gz_(gz) {}

  bool Write(std::span<const std::uint8_t> bytes) override {
    z_stream& zs = gz_.zs_;
    std::uint8_t dummy = 0;
    zs.next_in = const_cast<Bytef*>(bytes.data());
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = &dummy;
    zs.avail_out = 0;
    const int rc = inflate(&zs, Z_BLOCK);
    seen_ += bytes.size() - zs.avail_in;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      failure_ = rc == Z_DATA_ERROR ? zlibError(zs, rc) : Error("gzip: invalid header");
      return false;
    }
    if (gz_.head_.done == 1) {
      gz_.pending_.assign(zs.next_in, zs.next_in + zs.avail_in);
      zs.next_in = nullptr;
      zs.avail_in = 0;
      return false;
    }
    if (seen_ > kMaxHeader) {
      failure_ = Error("gzip: header too long");
      return false;
    }
    return true;
  }

  std::size_t seen_ = 0;
  std::optional<Error> failure_;

 private:
  GzipSource& gz_;
};

class GzipSource::Inflater final : public ByteSink {
 public:
  Inflater(GzipSource& gz, ByteSink& sink) : gz_(gz), sink_(sink) {}

  bool Write(std::span<const std::uint8_t> bytes) override {
    z_stream& zs = gz_.zs_;
    zs.next_in = const_cast<Bytef*>(bytes.data());
    zs.avail_in = static_cast<uInt>(bytes.size());
    while (true) {
      if (memberEnded_) {
        if (zs.avail_in == 0) break;
        // Another member follows: it continues the same stream.
        inflateReset(&zs);
        memberEnded_ = false;
      }
      zs.next_out = gz_.out_.get();
      zs.avail_out = static_cast<uInt>(kOutBuffer);
      const int rc = inflate(&zs, Z_NO_FLUSH);
      const std::size_t produced = kOutBuffer - zs.avail_out;
      if (produced > 0 && !sink_.Write({gz_.out_.get(), produced})) {
        declined_ = true;
        return false;
      }
      if (rc == Z_STREAM_END) {
        memberEnded_ = true;
        continue;
      }
      if (rc == Z_BUF_ERROR || (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)) break;
      if (rc != Z_OK) {
        failure_ = zlibError(zs, rc);
        return false;
      }
    }
    zs.next_in = nullptr;
    zs.avail_in = 0;
    return true;
  }

  bool memberEnded_ = false;
  bool declined_ = false;
  std::optional<Error> failure_;

 private:
  GzipSource& gz_;
  ByteSink& sink_;
};

GzipSource::GzipSource(ByteSource& body) : body_(body), out_(new std::uint8_t[kOutBuffer]) {}

GzipSource::~GzipSource() {
  if (initialised_) inflateEnd(&zs_);
}

Status GzipSource::Open() {
  // 16 + 15: a gzip wrapper around the largest window.
  if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) return Error("gzip: cannot initialise zlib");
  initialised_ = true;
  inflateGetHeader(&zs_, &head_);
  HeaderProbe probe(*this);
  const Status cut = body_.PushTo(probe);
  if (probe.failure_) return *probe.failure_;
  if (head_.done == 1) return std::nullopt;
  if (cut) return cut;
  return Error(probe.seen_ == 0 ? "EOF" : "unexpected EOF");
}

Status GzipSource::PushTo(ByteSink& sink) {
  Inflater inflater(*this, sink);
  if (!pending_.empty()) {
    const std::vector<std::uint8_t> first = std::move(pending_);
    pending_.clear();
    if (!inflater.Write(first)) return inflater.failure_;
  }
  const Status cut = body_.PushTo(inflater);
  if (inflater.failure_) return inflater.failure_;
  if (inflater.declined_) return std::nullopt;
  if (cut) return cut;
  // The body ended: complete only between members.
  if (!inflater.memberEnded_) return Error("unexpected EOF");
  return std::nullopt;
}

}  // namespace kitbag::archiver
