// The inflate stage. Each member is read in two steps: ISA-L's header reader (which skips the
// extra field, name and comment and checks the header CRC when there is one), then isal_inflate
// on the deflate data with the trailer's CRC-32 and length verified. open() stops after the
// first header; what is left of that chunk is kept (at most one chunk) and inflated first when
// the stream is pushed on, and so is the rest of a chunk whose output a sink declined, so that
// a later push resumes there. The state and the output buffer are fixed-size, so memory is
// bounded.
#include "stream/gzip_source.h"

#include "core/format.h"

namespace kitbag::stream {

namespace {

constexpr std::size_t kOutBuffer = std::size_t{256} * 1024;

Error headerError(int rc) {
  switch (rc) {
    case ISAL_INVALID_WRAPPER:
      return Error("gzip: invalid header");
    case ISAL_UNSUPPORTED_METHOD:
      return Error("gzip: unknown compression method");
    case ISAL_INCORRECT_CHECKSUM:
      return Error("gzip: header checksum mismatch");
    default:
      return Error(format("gzip: cannot read the header (ISA-L code %d)", rc));
  }
}

Error dataError(int rc) {
  switch (rc) {
    case ISAL_INVALID_BLOCK:
      return Error("gzip: invalid deflate block");
    case ISAL_INVALID_SYMBOL:
      return Error("gzip: invalid code in deflate data");
    case ISAL_INVALID_LOOKBACK:
      return Error("gzip: invalid distance too far back");
    case ISAL_INCORRECT_CHECKSUM:
      return Error("gzip: CRC-32 or length mismatch at the end of a member");
    default:
      return Error(format("gzip: corrupt data (ISA-L code %d)", rc));
  }
}

}  // namespace

class GzipSource::HeaderProbe final : public ByteSink {
 public:
  explicit HeaderProbe(GzipSource& gz) : gz_(gz) {}

  bool Write(std::span<const std::uint8_t> bytes) override {
    inflate_state& st = *gz_.state_;
    st.next_in = const_cast<std::uint8_t*>(bytes.data());
    st.avail_in = static_cast<std::uint32_t>(bytes.size());
    seen_ += bytes.size();
    if (Status failed = gz_.readHeader()) {
      failure_ = std::move(failed);
      return false;
    }
    if (gz_.inHeader_) return true;
    gz_.pending_.assign(st.next_in, st.next_in + st.avail_in);
    st.next_in = nullptr;
    st.avail_in = 0;
    return false;
  }

  std::size_t seen_ = 0;
  Status failure_;

 private:
  GzipSource& gz_;
};

class GzipSource::Inflater final : public ByteSink {
 public:
  Inflater(GzipSource& gz, ByteSink& sink) : gz_(gz), sink_(sink) {}

  bool Write(std::span<const std::uint8_t> bytes) override {
    inflate_state& st = *gz_.state_;
    st.next_in = const_cast<std::uint8_t*>(bytes.data());
    st.avail_in = static_cast<std::uint32_t>(bytes.size());
    while (true) {
      if (gz_.memberEnded_) {
        if (st.avail_in == 0) break;
        // Another member follows: it continues the same stream.
        gz_.startMember();
      }
      if (gz_.inHeader_) {
        if (Status failed = gz_.readHeader()) {
          failure_ = std::move(failed);
          return false;
        }
        if (gz_.inHeader_) break;  // the header goes on in the next chunk
      }
      st.next_out = gz_.out_.get();
      st.avail_out = static_cast<std::uint32_t>(kOutBuffer);
      const int rc = isal_inflate(&st);
      const std::size_t produced = kOutBuffer - st.avail_out;
      if (produced > 0 && !sink_.Write({gz_.out_.get(), produced})) {
        declined_ = true;
        gz_.pause(rc);
        return false;
      }
      if (rc != ISAL_DECOMP_OK) {
        failure_ = dataError(rc);
        return false;
      }
      if (st.block_state == ISAL_BLOCK_FINISH) {
        gz_.memberEnded_ = true;
        continue;
      }
      // Room left in the output means the input is used up.
      if (st.avail_out != 0) break;
    }
    st.next_in = nullptr;
    st.avail_in = 0;
    return true;
  }

  void Idle() override { sink_.Idle(); }

  bool declined_ = false;
  Status failure_;

 private:
  GzipSource& gz_;
  ByteSink& sink_;
};

GzipSource::GzipSource(ByteSource& body)
    : body_(body), state_(new inflate_state{}), out_(new std::uint8_t[kOutBuffer]) {
  startMember();
  memberEnded_ = false;
}

GzipSource::~GzipSource() = default;

void GzipSource::startMember() {
  // Keeps the input the previous member left.
  std::uint8_t* next = state_->next_in;
  const std::uint32_t avail = state_->avail_in;
  isal_inflate_init(state_.get());
  state_->next_in = next;
  state_->avail_in = avail;
  isal_gzip_header_init(&header_);  // no buffers: extra field, name and comment are skipped
  inHeader_ = true;
  headerSeen_ = 0;
  memberEnded_ = false;
}

Status GzipSource::readHeader() {
  // ISA-L waits for the whole fixed part of a header; the magic is checked as it arrives, so
  // that a few bytes of something else at the end of the body are refused as not gzip rather
  // than reported as a cut header.
  static constexpr std::uint8_t kMagic[] = {0x1f, 0x8b};
  for (std::size_t i = 0; headerSeen_ + i < sizeof kMagic && i < state_->avail_in; ++i) {
    if (state_->next_in[i] != kMagic[headerSeen_ + i]) return Error("gzip: invalid header");
  }
  const std::uint32_t before = state_->avail_in;
  const int rc = isal_read_gzip_header(state_.get(), &header_);
  headerSeen_ += before - state_->avail_in;
  if (rc == ISAL_DECOMP_OK) {
    inHeader_ = false;
    // The deflate data follows; the trailer's CRC-32 and length are checked at its end.
    state_->crc_flag = ISAL_GZIP_NO_HDR_VER;
    return std::nullopt;
  }
  if (rc != ISAL_END_INPUT) return headerError(rc);
  if (headerSeen_ > kMaxHeader) return Error("gzip: header too long");
  return std::nullopt;
}

void GzipSource::pause(int rc) {
  // The rest of this chunk is gone once the write returns: what the state has not read is kept.
  // After a data error the state's input counters mean nothing, and nothing is read on anyway.
  if (rc == ISAL_DECOMP_OK) {
    pending_.assign(state_->next_in, state_->next_in + state_->avail_in);
  } else {
    pending_.clear();
  }
  state_->next_in = nullptr;
  state_->avail_in = 0;
  resume_ = true;
  if (rc != ISAL_DECOMP_OK) {
    failed_ = dataError(rc);
  } else if (state_->block_state == ISAL_BLOCK_FINISH) {
    memberEnded_ = true;
  }
}

Status GzipSource::open() {
  HeaderProbe probe(*this);
  Status cut = body_.PushTo(probe);
  if (probe.failure_) return probe.failure_;
  if (!inHeader_) {
    resume_ = true;
    return std::nullopt;
  }
  if (cut) return cut;
  return Error(probe.seen_ == 0 ? "EOF" : "unexpected EOF");
}

Status GzipSource::PushTo(ByteSink& sink) {
  if (failed_) return failed_;
  Inflater inflater(*this, sink);
  if (resume_) {
    resume_ = false;
    // Run even when no input is left: the state may still hold output a declining sink did not
    // get to.
    const std::vector<std::uint8_t> first = std::move(pending_);
    pending_.clear();
    if (!inflater.Write(first)) return inflater.failure_;
  }
  Status cut = body_.PushTo(inflater);
  if (inflater.failure_) return inflater.failure_;
  if (inflater.declined_) return std::nullopt;
  if (cut) return cut;
  // The body ended: complete only between members.
  if (!memberEnded_) return Error("unexpected EOF");
  return std::nullopt;
}

}  // namespace kitbag::stream
