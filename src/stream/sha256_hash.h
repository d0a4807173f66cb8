// SHA-256 of a stream as a sink: every byte written to it is hashed where it is written, on
// whichever thread writes it (a ring's writer, its hash thread, or the reader through a
// TapSource), and nothing else is kept: a sink that owns no thread or ring. OpenSSL's EVP
// interface chooses the CPU's SHA extensions where there are any.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "core/error.h"
#include "stream/stream.h"

namespace kitbag::stream {

class Sha256Hash final : public ByteSink {
 public:
  Sha256Hash() = default;
  Sha256Hash(const Sha256Hash&) = delete;
  Sha256Hash& operator=(const Sha256Hash&) = delete;

  // Sets up the hash; fails when it cannot be had.
  Status start();

  // Hashes all of `bytes`; takes everything, whatever becomes of the hash.
  bool Write(std::span<const std::uint8_t> bytes) override;

  // The digest of everything written, as 64 lower-case hex digits; call once, after the last
  // write (and once the thread that wrote it is known to have finished).
  Result<std::string> digest();

 private:
  struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };

  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> md_;
  bool failed_ = false;
};

}  // namespace kitbag::stream
