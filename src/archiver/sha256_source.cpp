// The hash stage: each chunk is hashed where it passes, on the thread that pushes it (the
// inflate thread for a gzip archive, the hash's read-ahead thread otherwise), so no copy and
// no thread belong to the hash itself.
#include "archiver/sha256_source.h"

namespace kitbag::archiver {

// Hashes each chunk on its way to the next stage and answers for that stage.
class Sha256Source::Tee final : public ByteSink {
 public:
  Tee(Sha256Source& hash, ByteSink* next) : hash_(hash), next_(next) {}

  bool Write(std::span<const std::uint8_t> bytes) override {
    if (!hash_.hashFailed_ && EVP_DigestUpdate(hash_.md_.get(), bytes.data(), bytes.size()) != 1) {
      hash_.hashFailed_ = true;
    }
    return next_ == nullptr || next_->Write(bytes);
  }
  void Idle() override {
    if (next_ != nullptr) next_->Idle();
  }

 private:
  Sha256Source& hash_;
  ByteSink* next_;  // null: hash only
};

Sha256Source::Sha256Source(ByteSource& body) : body_(body) {}

Status Sha256Source::start() {
  md_.reset(EVP_MD_CTX_new());
  if (!md_ || EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr) != 1) {
    md_.reset();
    return Error("SHA-256: the hash cannot be set up");
  }
  return std::nullopt;
}

Status Sha256Source::PushTo(ByteSink& sink) {
  if (!md_) return Error("SHA-256: the hash was not started");
  Tee tee(*this, &sink);
  return body_.PushTo(tee);
}

Status Sha256Source::drain() {
  if (!md_) return Error("SHA-256: the hash was not started");
  Tee tee(*this, nullptr);
  return body_.PushTo(tee);
}

Result<std::string> Sha256Source::digest() {
  if (!md_) return Error("SHA-256: the hash was not started");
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
