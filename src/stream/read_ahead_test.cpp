// The stage that runs its source on a thread of its own: the bytes and the source's end pass
// through in order, bytes an idle source left are handed on before it goes on waiting, and the
// stage's end stops a source that waits for its own input.
#include "stream/read_ahead.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/cancel_from_thread.h"
#include "testing/memory_source.h"

namespace kitbag::stream {
namespace {

using namespace std::chrono_literals;
using testing::Flag;
using testing::MemorySource;

class Collect final : public ByteSink {
 public:
  bool Write(std::span<const std::uint8_t> bytes) override {
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (onWrite) onWrite();
    return true;
  }
  std::vector<std::uint8_t> out;
  std::function<void()> onWrite;
};

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  return v;
}

TEST(ReadAheadTest, TheSourcesBytesThenItsEndPassThrough) {
  const std::vector<std::uint8_t> data = pattern(std::size_t{10} << 20);
  for (const Status& end : {Status(std::nullopt), Status(Error("gzip: invalid deflate block"))}) {
    Context ctx;
    MemorySource source(data, 16384, end);
    ReadAhead stage(ctx, source, "inflate");
    ASSERT_FALSE(stage.start());
    Collect sink;
    const Status st = stage.PushTo(sink);
    EXPECT_EQ(st ? st->text() : "", end ? end->text() : "");
    EXPECT_TRUE(sink.out == data);
  }
}

TEST(ReadAheadTest, WhatAnIdleSourceLeftIsHandedOnBeforeItGoesOnWaiting) {
  // The source is itself a ring, read on the stage's thread. Once the reader waits (its first
  // heartbeat says so) less than a wake-up's worth arrives and the source waits again: the
  // reader must have the bytes at once, not at its next heartbeat.
  Context ctx;
  ByteRing upstream(ctx);
  ReadAhead stage(ctx, upstream, "inflate");
  const std::vector<std::uint8_t> data = pattern(100);
  Flag waiting, delivered;
  int beats = 0, beatsAtDelivery = -1;
  ScopedHeartbeat heartbeat(
      ctx,
      [&] {
        ++beats;
        waiting.raise();
      },
      2s);
  std::thread writer([&] {
    upstream.open();
    if (waiting.waitFor(30s)) {
      upstream.write(data);
      upstream.flush();
      delivered.waitFor(30s);
    }
    upstream.close(std::nullopt);
  });
  ASSERT_FALSE(stage.start());
  Collect sink;
  sink.onWrite = [&] {
    if (beatsAtDelivery < 0) beatsAtDelivery = beats;
    delivered.raise();
  };
  EXPECT_FALSE(stage.PushTo(sink));
  writer.join();
  EXPECT_TRUE(sink.out == data);
  EXPECT_EQ(beatsAtDelivery, 1);
}

TEST(ReadAheadTest, TheStagesEndStopsASourceThatWaitsForItsInput) {
  // Nobody ever writes to the source: the stage's thread waits on it until the stage goes.
  Context ctx;
  ByteRing upstream(ctx);
  upstream.open();
  Flag ended;
  std::thread owner([&] {
    {
      ReadAhead stage(ctx, upstream, "inflate");
      if (stage.start()) return;
    }
    ended.raise();
  });
  const bool inTime = ended.waitFor(20s);
  // Release a thread that the stage's end missed, so the test can end.
  if (!inTime) ctx.cancel();
  owner.join();
  EXPECT_TRUE(inTime) << "the stage's thread outlived the stage";
}

}  // namespace
}  // namespace kitbag::stream
