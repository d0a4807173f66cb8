// The body of a response as the command's thread reads it, from the byte ring that the transfer
// thread fills. Starting it starts the transfer thread (which lives until the response goes) and
// waits for the final response's head; a thread that cannot be started is a failure like any
// other. A body without a content encoding is shown to the request's tap (the hash) by this ring,
// in place, as a second reader that copies nothing (a coded one by the stage that decodes it), and
// gets a hash thread too: which thread hashes then follows which side is the limit, as the ring
// decides. While the reader has half the ring or more to read, the transfer thread hashes, as it
// would otherwise wait for room and the bytes are still in its cache; while the transfer is the
// limit, the hash thread does, so that the hash is added to neither. The transfer's reports of the
// body's progress (bytes as sent) are made on the command's thread too, as it takes the bytes
// (or, when an inflate thread takes them, as that hands its output on). EndAtArrived has the
// transfer read on only while the socket has bytes ready and then end the ring with "the rest of
// the body had not arrived", so that a digest that is only shown waits for nothing. However the
// read ends, the body abandons the ring and the transfer, which ends a wait on either side, and
// joins both threads before anything they use goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>

#include "core/context.h"
#include "core/error.h"
#include "core/helper_thread.h"
#include "http/http_client.h"
#include "http/transfer.h"
#include "stream/byte_ring.h"
#include "stream/stream.h"

namespace kitbag::http {

class TransferBody final : public stream::ByteSource {
 public:
  // Of `transfer`, started; `onTransfer` (when set) is told of the body's progress.
  TransferBody(Context& ctx, std::unique_ptr<Transfer> transfer, TransferReport onTransfer)
      : transfer_(std::move(transfer)), ring_(ctx), onTransfer_(std::move(onTransfer)) {}
  // The transfer and hash threads end before anything they use goes, on every way out.
  ~TransferBody() override;
  TransferBody(const TransferBody&) = delete;
  TransferBody& operator=(const TransferBody&) = delete;

  // Starts the transfer thread and waits for the final response's head; a body the ring is to
  // show to the tap gets the hash thread too.
  Result<Head> start();

  Status PushTo(stream::ByteSink& sink) override;
  void Abandon() override;
  bool EndAtArrived() override;
  void ReportProgress() override;

 private:
  // Counts the bytes on their way to the reader's sink, and reports them when the reader is the
  // thread that owns the report.
  struct Reporting final : stream::ByteSink {
    TransferBody& body;
    stream::ByteSink& sink;
    bool onOwner;
    Reporting(TransferBody& b, stream::ByteSink& s, bool owner)
        : body(b), sink(s), onOwner(owner) {}
    bool Write(std::span<const std::uint8_t> bytes) override;
    void Idle() override { sink.Idle(); }
  };

  std::unique_ptr<Transfer> transfer_;
  stream::ByteRing ring_;
  TransferReport onTransfer_;
  const std::thread::id owner_ = std::this_thread::get_id();
  std::atomic<std::int64_t> received_ = 0;
  std::int64_t reported_ = 0, length_ = -1;
  HelperThread thread_, tapThread_;
};

}  // namespace kitbag::http
