// SHA-256 of a stream as a push-style stage: every byte the body pushes on passes through the
// hash on its way to the next stage, and what the next stage no longer wants can be pushed
// through the hash alone, so the digest covers the whole stream in the same single pass. The
// hash runs on a thread of its own, beside the stages after this one: each chunk is copied into
// a small fixed ring that the thread hashes from.
#pragma once

#include <openssl/evp.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "archiver/stream.h"
#include "core/error.h"

namespace kitbag::archiver {

class Sha256Source final : public ByteSource {
 public:
  // `body` must outlive the source.
  explicit Sha256Source(ByteSource& body);
  // Stops the hashing thread, whether or not the digest was taken.
  ~Sha256Source() override;
  Sha256Source(const Sha256Source&) = delete;
  Sha256Source& operator=(const Sha256Source&) = delete;

  // Sets up the hash and starts its thread; fails when either cannot be had.
  Status start();

  // Pushes the body into `sink`, hashing every chunk whole, also the one in which a declining
  // sink stopped (the tar reader at the end marker); a later push or drain resumes with the
  // chunk after it.
  Status PushTo(ByteSink& sink) override;

  // Pushes the rest of the body through the hash alone, to its end; returns what cut it short.
  Status drain();

  // The digest of everything pushed, as 64 lower-case hex digits, once the thread has hashed it
  // all; call once, after the last push.
  Result<std::string> digest();

  // The ring the thread hashes from, how much of it must fill before a sleeping thread is woken
  // (fewer wakeups, each one a system call on the thread that moves the data), and how much the
  // thread hashes before it frees that room.
  static constexpr std::size_t kRing = std::size_t{512} * 1024;
  static constexpr std::size_t kWakeAt = kRing / 2;
  static constexpr std::size_t kStep = std::size_t{64} * 1024;

 private:
  class Tee;
  struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };

  // Copies `bytes` into the ring, waiting while it is full.
  void add(std::span<const std::uint8_t> bytes);
  // The thread: hashes what is in the ring until the end is marked and all of it is hashed.
  void hashLoop();
  // Marks the end and joins the thread.
  void stop();

  ByteSource& body_;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> md_;
  std::unique_ptr<std::uint8_t[]> ring_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable filled_;  // the thread waits here for data or the end
  std::condition_variable freed_;   // the mover waits here for room
  // Guarded by mutex_: bytes copied into the ring and bytes hashed, both since the start.
  std::uint64_t added_ = 0;
  std::uint64_t hashed_ = 0;
  bool ended_ = false;
  bool hasherWaiting_ = false;
  bool moverWaiting_ = false;
  // Written by the thread, read after it is joined.
  bool hashFailed_ = false;
};

}  // namespace kitbag::archiver
