// Each call to isal_inflate fills at most the output buffer, which is handed on before the next:
// room left in it after a call means the input is used up. A new member resets the state but
// keeps the input the last one left.
#include "stream/gzip_inflater.h"

#include "core/format.h"

namespace kitbag::stream {

namespace {

constexpr std::size_t kOutBuffer = std::size_t{256} * 1024;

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

GzipInflater::GzipInflater() : state_(new inflate_state{}), out_(new std::uint8_t[kOutBuffer]) {
  startMember();
}

GzipInflater::~GzipInflater() = default;

void GzipInflater::setInput(std::span<const std::uint8_t> bytes) {
  state_->next_in = const_cast<std::uint8_t*>(bytes.data());
  state_->avail_in = static_cast<std::uint32_t>(bytes.size());
}

std::span<const std::uint8_t> GzipInflater::unreadInput() const {
  return {state_->next_in, state_->avail_in};
}

void GzipInflater::dropInput() {
  state_->next_in = nullptr;
  state_->avail_in = 0;
}

void GzipInflater::startMember() {
  std::uint8_t* next = state_->next_in;
  const std::uint32_t avail = state_->avail_in;
  isal_inflate_init(state_.get());
  state_->next_in = next;
  state_->avail_in = avail;
  header_.start();
  memberEnded_ = false;
}

GzipInflater::Outcome GzipInflater::inflateInto(ByteSink& sink) {
  while (true) {
    if (memberEnded_) {
      if (state_->avail_in == 0) break;
      // Another member follows: it continues the same stream.
      startMember();
    }
    if (inHeader()) {
      if (Status failed = readHeader()) return {false, std::move(failed)};
      if (inHeader()) break;  // the header goes on in the next chunk
    }
    state_->next_out = out_.get();
    state_->avail_out = static_cast<std::uint32_t>(kOutBuffer);
    const int rc = isal_inflate(state_.get());
    const std::size_t produced = kOutBuffer - state_->avail_out;
    if (produced > 0 && !sink.Write({out_.get(), produced})) return declined(rc);
    if (rc != ISAL_DECOMP_OK) return {false, dataError(rc)};
    if (state_->block_state == ISAL_BLOCK_FINISH) {
      memberEnded_ = true;
      continue;
    }
    // Room left in the output means the input is used up.
    if (state_->avail_out != 0) break;
  }
  dropInput();
  return {};
}

GzipInflater::Outcome GzipInflater::declined(int rc) {
  // After a data error the state's input counters mean nothing, and nothing is read on anyway.
  if (rc != ISAL_DECOMP_OK) {
    dropInput();
    return {true, dataError(rc)};
  }
  if (state_->block_state == ISAL_BLOCK_FINISH) memberEnded_ = true;
  return {true, std::nullopt};
}

}  // namespace kitbag::stream
