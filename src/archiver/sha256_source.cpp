// The hash stage. The thread that moves the data only copies each chunk into the ring; the
// hashing thread sleeps until half the ring has filled (or the end is marked) and then hashes
// until it has caught up, so a stream that arrives slower than SHA-256 runs costs a wakeup per
// half ring, not one per chunk. It hashes in steps of kStep, so room comes free while it works.
// Neither side waits on anything but the other's progress through memory, so no wait here can
// block for long.
#include "archiver/sha256_source.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace kitbag::archiver {

// Hashes each chunk on its way to the next stage and answers for that stage.
class Sha256Source::Tee final : public ByteSink {
 public:
  Tee(Sha256Source& hash, ByteSink* next) : hash_(hash), next_(next) {}

  bool Write(std::span<const std::uint8_t> bytes) override {
    hash_.add(bytes);
    return next_ == nullptr || next_->Write(bytes);
  }

 private:
  Sha256Source& hash_;
  ByteSink* next_;  // null: hash only
};

Sha256Source::Sha256Source(ByteSource& body) : body_(body) {}

Sha256Source::~Sha256Source() { stop(); }

Status Sha256Source::start() {
  md_.reset(EVP_MD_CTX_new());
  if (!md_ || EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr) != 1) {
    return Error("SHA-256: the hash cannot be set up");
  }
  ring_.reset(new std::uint8_t[kRing]);
  try {
    thread_ = std::thread([this] { hashLoop(); });
  } catch (const std::system_error& e) {
    return Error(std::string("SHA-256: thread: ") + std::strerror(e.code().value()));
  }
  return std::nullopt;
}

Status Sha256Source::PushTo(ByteSink& sink) {
  Tee tee(*this, &sink);
  return body_.PushTo(tee);
}

Status Sha256Source::drain() {
  Tee tee(*this, nullptr);
  return body_.PushTo(tee);
}

void Sha256Source::add(std::span<const std::uint8_t> bytes) {
  std::unique_lock lock(mutex_);
  while (!bytes.empty()) {
    while (added_ - hashed_ == kRing) {
      moverWaiting_ = true;
      freed_.wait(lock);
    }
    const std::size_t at = added_ % kRing;
    const std::size_t n =
        std::min({bytes.size(), static_cast<std::size_t>(kRing - (added_ - hashed_)), kRing - at});
    // The thread reads only what lies before added_, so this part of the ring is the mover's.
    lock.unlock();
    std::memcpy(ring_.get() + at, bytes.data(), n);
    lock.lock();
    added_ += n;
    bytes = bytes.subspan(n);
    if (hasherWaiting_ && added_ - hashed_ >= kWakeAt) {
      // Cleared here, so the chunks until the thread runs make no further system calls.
      hasherWaiting_ = false;
      filled_.notify_one();
    }
  }
}

void Sha256Source::hashLoop() {
  std::unique_lock lock(mutex_);
  while (true) {
    while (!ended_ && added_ - hashed_ < kWakeAt) {
      hasherWaiting_ = true;
      filled_.wait(lock);
    }
    // Awake: on until caught up, so that a wakeup is paid for half a ring.
    while (added_ != hashed_) {
      const std::size_t at = hashed_ % kRing;
      const std::size_t n =
          std::min({static_cast<std::size_t>(added_ - hashed_), kRing - at, kStep});
      lock.unlock();
      if (!hashFailed_ && EVP_DigestUpdate(md_.get(), ring_.get() + at, n) != 1) {
        hashFailed_ = true;
      }
      lock.lock();
      hashed_ += n;
      if (moverWaiting_) {
        moverWaiting_ = false;
        freed_.notify_one();
      }
    }
    if (ended_) return;
  }
}

void Sha256Source::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  filled_.notify_one();
  thread_.join();
}

Result<std::string> Sha256Source::digest() {
  if (!thread_.joinable()) return Error("SHA-256: the hash was not started");
  stop();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (hashFailed_ || EVP_DigestFinal_ex(md_.get(), md, &size) != 1) {
    return Error("SHA-256: the hash failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 0xf];
  }
  return hex;
}

}  // namespace kitbag::archiver
