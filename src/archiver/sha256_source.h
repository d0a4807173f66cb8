// SHA-256 of a stream as a push-style stage: every byte the body pushes on passes through the
// hash on its way to the next stage, and what the next stage no longer wants can be pushed
// through the hash alone, so the digest covers the whole stream in the same single pass. The
// hash runs inline, on whichever thread pushes: a caller that wants it beside the extraction
// reads this stage through a `ReadAhead`.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "archiver/stream.h"
#include "core/error.h"

namespace kitbag::archiver {

class Sha256Source final : public ByteSource {
 public:
  // `body` must outlive the source.
  explicit Sha256Source(ByteSource& body);
  Sha256Source(const Sha256Source&) = delete;
  Sha256Source& operator=(const Sha256Source&) = delete;

  // Sets up the hash; fails when it cannot be had.
  Status start();

  // Pushes the body into `sink`, hashing every chunk whole, also the one in which a declining
  // sink stopped (the tar reader at the end marker); a later push or drain resumes with the
  // chunk after it.
  Status PushTo(ByteSink& sink) override;

  // Pushes the rest of the body through the hash alone, to its end; returns what cut it short.
  Status drain();

  // The digest of everything pushed, as 64 lower-case hex digits; call once, after the last
  // push has returned.
  Result<std::string> digest();

  void Abandon() override { body_.Abandon(); }
  void ReportProgress() override { body_.ReportProgress(); }

 private:
  class Tee;
  struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };

  ByteSource& body_;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> md_;
  bool hashFailed_ = false;
};

}  // namespace kitbag::archiver
