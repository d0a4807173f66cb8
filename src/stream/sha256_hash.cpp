// Write takes every chunk whatever becomes of the hash, as a tap must; a failed update is kept
// and reported by digest().
#include "stream/sha256_hash.h"

namespace kitbag::stream {

Status Sha256Hash::start() {
  md_.reset(EVP_MD_CTX_new());
  if (!md_ || EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr) != 1) {
    md_.reset();
    return Error("SHA-256: the hash cannot be set up");
  }
  return std::nullopt;
}

bool Sha256Hash::Write(std::span<const std::uint8_t> bytes) {
  if (!md_ || failed_ || EVP_DigestUpdate(md_.get(), bytes.data(), bytes.size()) != 1) {
    failed_ = true;
  }
  return true;
}

Result<std::string> Sha256Hash::digest() {
  if (!md_) return Error("SHA-256: the hash was not started");
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (failed_ || EVP_DigestFinal_ex(md_.get(), md, &size) != 1) {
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

}  // namespace kitbag::stream
