// The ring between the transfer thread and the extraction: bytes in order across every wrap,
// the writer's end after the last byte, a flush that delivers what an idle writer left, a tap
// that sees every byte before its room is reused and before the reader sees the end, and waits
// on every side that end at once on cancellation (the ring full, the ring empty) or when the
// reader goes.
#include "stream/byte_ring.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "testing/blocked_call.h"
#include "testing/cancel_from_thread.h"
#include "testing/wait.h"

namespace kitbag::stream {
namespace {

using namespace std::chrono_literals;
using testing::CancelFromThread;
using testing::Flag;
using testing::waitsOnFutexWithin;
using testing::waitUntil;

class Collect final : public ByteSink {
 public:
  bool Write(std::span<const std::uint8_t> bytes) override {
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (onWrite) onWrite();
    return limit == 0 || out.size() < limit;
  }
  std::vector<std::uint8_t> out;
  std::size_t limit = 0;
  std::function<void()> onWrite;
};

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  return v;
}

// Writes `data` in pieces of the sizes given in turn, then closes with `end`.
void writeAll(ByteRing& ring, const std::vector<std::uint8_t>& data,
              const std::vector<std::size_t>& pieces, Status end) {
  ring.open();
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    const std::size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
    if (!ring.write({data.data() + at, n})) return;
    at += n;
  }
  ring.close(std::move(end));
}

TEST(ByteRingTest, BytesArriveInOrderAcrossEveryWrapThenTheWritersEnd) {
  const std::vector<std::uint8_t> data = pattern(1 << 20);
  struct Case {
    std::size_t capacity;
    std::vector<std::size_t> pieces;
  };
  // Pieces smaller than the ring, larger than it, and sizes that share no factor with it.
  const Case cases[] = {{4096, {1}},
                        {4096, {7, 4095, 13}},
                        {4096, {10000}},
                        {65536, {16384}},
                        {1000, {333, 999, 1001}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    for (const Status& end : {Status(std::nullopt), Status(Error("connection reset"))}) {
      Context ctx;
      ByteRing ring(ctx, c.capacity);
      std::thread writer([&] { writeAll(ring, data, c.pieces, end); });
      ASSERT_FALSE(ring.awaitOpen());
      Collect sink;
      const Status st = ring.PushTo(sink);
      writer.join();
      EXPECT_EQ(st ? st->text() : "", end ? end->text() : "");
      EXPECT_TRUE(sink.out == data);
    }
  }
}

TEST(ByteRingTest, ATapSeesEveryByteInOrderWhicheverThreadShowsIt) {
  // A reader that keeps up leaves the hash to the tap's thread; a slow one leaves it to the
  // writer, which would otherwise wait for room; most runs mix both.
  const std::vector<std::uint8_t> data = pattern(1 << 20);
  const std::size_t capacities[] = {4096, 1000, 65536};
  for (const std::size_t capacity : capacities) {
    for (const bool slowReader : {false, true}) {
      SCOPED_TRACE(::testing::Message() << capacity << (slowReader ? ", slow reader" : ""));
      Context ctx;
      ByteRing ring(ctx, capacity);
      Collect tap;
      std::atomic<int> byWriter{0};
      std::thread::id writerId;
      tap.onWrite = [&] { byWriter += std::this_thread::get_id() == writerId; };
      ring.expectTap(tap);
      std::thread writer([&] {
        writerId = std::this_thread::get_id();
        writeAll(ring, data, {7, 4095, 13}, std::nullopt);
      });
      std::thread tapper([&] { ring.tapTo(); });
      ASSERT_FALSE(ring.awaitOpen());
      Collect sink;
      if (slowReader) sink.onWrite = [] { std::this_thread::sleep_for(20us); };
      const Status st = ring.PushTo(sink);
      writer.join();
      tapper.join();
      EXPECT_FALSE(st);
      EXPECT_TRUE(sink.out == data);
      EXPECT_TRUE(tap.out == data);
      if (slowReader) {
        EXPECT_GT(byWriter.load(), 0) << "a writer waiting for room left the hash";
      }
    }
  }
}

TEST(ByteRingTest, ABytesRoomWaitsForTheTap) {
  // The tap's thread holds its first chunk until the reader has had all it can get and waits:
  // that must be one ring's worth, since the rest would overwrite bytes the tap has not seen.
  constexpr std::size_t kCapacity = 4096;
  Context ctx;
  ByteRing ring(ctx, kCapacity);
  const std::vector<std::uint8_t> data = pattern(3 * kCapacity);
  Flag tapHolds, readerWaits;
  std::atomic<std::size_t> readWhileHeld{0};
  Collect sink;
  Collect tap;
  tap.onWrite = [&] {
    if (tap.out.size() != kCapacity / 16) return;
    tapHolds.raise();
    readerWaits.waitFor(10s);
    readWhileHeld = sink.out.size();
  };
  ring.expectTap(tap);
  ScopedHeartbeat heartbeat(
      ctx,
      [&] {
        if (sink.out.size() >= kCapacity) readerWaits.raise();
      },
      1ms);
  std::thread writer([&] {
    ring.open();
    // The first piece wakes the tap's thread, and only once it holds its chunk does the rest
    // come, so that the writer, once the ring is full, finds the hash taken.
    if (ring.write({data.data(), 1000}) && tapHolds.waitFor(10s)) {
      ring.write({data.data() + 1000, data.size() - 1000});
    }
    ring.close(std::nullopt);
  });
  std::thread tapper([&] { ring.tapTo(); });
  ASSERT_FALSE(ring.awaitOpen());
  const Status st = ring.PushTo(sink);
  writer.join();
  tapper.join();
  EXPECT_FALSE(st);
  EXPECT_EQ(readWhileHeld, kCapacity);
  EXPECT_TRUE(sink.out == data);
  EXPECT_TRUE(tap.out == data);
}

TEST(ByteRingTest, TheReaderGetsTheEndOnlyOnceTheTapHasSeenTheLastByte) {
  // Too little for the writer to hash: the tap's thread takes it at the end, and gives a reader
  // that ignored it the time to return.
  Context ctx;
  ByteRing ring(ctx);
  const std::vector<std::uint8_t> data = pattern(100);
  Flag readerReturned;
  std::atomic<bool> endedBeforeTheTap{false};
  Collect tap;
  tap.onWrite = [&] { endedBeforeTheTap = readerReturned.waitFor(200ms); };
  ring.expectTap(tap);
  std::thread tapper([&] { ring.tapTo(); });
  writeAll(ring, data, {100}, Error("connection reset"));
  Collect sink;
  const Status st = ring.PushTo(sink);
  readerReturned.raise();
  tapper.join();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text(), "connection reset");
  EXPECT_FALSE(endedBeforeTheTap) << "the reader got the end before the tap saw the last byte";
  EXPECT_TRUE(tap.out == data);
}

TEST(ByteRingTest, TheTapsWaitEndsOnCancellationOrWhenTheReaderGoes) {
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "abandoned");
    Context ctx;
    ByteRing ring(ctx);
    Collect tap;
    ring.expectTap(tap);
    ring.open();
    Flag returned;
    std::atomic<pid_t> tapTid{0};
    std::thread tapper([&] {
      tapTid = gettid();
      ring.tapTo();
      returned.raise();
    });
    // An end that came before the wait would be seen without waking it: it must find the tap's
    // thread waiting on the ring.
    const bool waiting =
        waitUntil([&] { return tapTid != 0 && waitsOnFutexWithin(tapTid, &ring, sizeof ring); });
    EXPECT_TRUE(waiting) << "the tap's thread never waited on the empty ring";
    if (cancel) {
      ctx.cancel();
    } else {
      ring.Abandon();
    }
    const bool ended = returned.waitFor(20s);
    // Release a tap that the first end missed, so the test can end.
    if (!ended) cancel ? ring.Abandon() : ctx.cancel();
    tapper.join();
    EXPECT_TRUE(ended);
  }
}

TEST(ByteRingTest, ADeclinedChunkLeavesTheRestForTheNextRead) {
  Context ctx;
  ByteRing ring(ctx, 1024);
  const std::vector<std::uint8_t> data = pattern(600);
  ring.open();
  ASSERT_TRUE(ring.write(data));
  ring.close(std::nullopt);
  Collect first;
  first.limit = 1;
  ASSERT_FALSE(ring.PushTo(first));
  ASSERT_FALSE(first.out.empty());
  ASSERT_LT(first.out.size(), data.size());
  Collect rest;
  ASSERT_FALSE(ring.PushTo(rest));
  first.out.insert(first.out.end(), rest.out.begin(), rest.out.end());
  EXPECT_TRUE(first.out == data);
}

TEST(ByteRingTest, AFlushDeliversWhatAnIdleWriterLeft) {
  // Less than a wake-up's worth, written once the reader waits (its first heartbeat says so):
  // the flush must hand it over at once, not at the reader's next heartbeat.
  Context ctx;
  ByteRing ring(ctx);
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
    ring.open();
    if (waiting.waitFor(30s)) {
      ring.write(data);
      ring.flush();
      delivered.waitFor(30s);
    }
    ring.close(std::nullopt);
  });
  Collect sink;
  sink.onWrite = [&] {
    beatsAtDelivery = beats;
    delivered.raise();
  };
  EXPECT_FALSE(ring.PushTo(sink));
  writer.join();
  EXPECT_TRUE(sink.out == data);
  EXPECT_EQ(beatsAtDelivery, 1);
}

TEST(ByteRingTest, TheEndBeforeTheStreamOpensIsTheReadersToo) {
  Context ctx;
  ByteRing ring(ctx);
  ring.close(Error("connection refused"));
  const Status st = ring.awaitOpen();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text(), "connection refused");
}

TEST(ByteRingTest, CancellationEndsTheWritersWaitOnAFullRing) {
  Context ctx;
  ByteRing ring(ctx, 4096);
  const std::vector<std::uint8_t> data = pattern(4096);
  Flag filled, returned;
  std::atomic<bool> wrote{true};
  std::thread writer([&] {
    ring.open();
    if (!ring.write(data)) return;
    filled.raise();
    // No reader: this waits for room that never comes.
    wrote = ring.write(data);
    returned.raise();
  });
  ASSERT_TRUE(filled.waitFor(30s));
  ctx.cancel();
  const bool ended = returned.waitFor(20s);
  // Release a writer that the cancellation missed, so the test can end.
  if (!ended) ring.Abandon();
  writer.join();
  EXPECT_TRUE(ended) << "the writer's wait outlived the cancellation";
  EXPECT_FALSE(wrote);
  Collect sink;
  const Status st = ring.PushTo(sink);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text(), "context canceled");
}

TEST(ByteRingTest, CancellationEndsTheReadersWaitOnAnEmptyRingWhichBeatsMeanwhile) {
  Context ctx;
  ByteRing ring(ctx);
  ring.open();
  ASSERT_TRUE(ring.write(pattern(10)));
  ring.flush();
  // Only the reader's wait beats: the first beat is the proof that it waits.
  Flag beaten;
  int beats = 0;
  ScopedHeartbeat heartbeat(
      ctx,
      [&] {
        ++beats;
        beaten.raise();
      },
      1ms);
  CancelFromThread canceller(ctx, [&] { beaten.waitFor(30s); });
  Collect sink;
  const Status st = ring.PushTo(sink);
  canceller.join();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text(), "context canceled");
  EXPECT_EQ(sink.out.size(), 10u);
  EXPECT_GE(beats, 1);
}

TEST(ByteRingTest, CancellationEndsTheWaitForTheStreamToOpen) {
  Context ctx;
  ByteRing ring(ctx);
  Flag beaten;
  ScopedHeartbeat heartbeat(
      ctx, [&] { beaten.raise(); }, 1ms);
  CancelFromThread canceller(ctx, [&] { beaten.waitFor(30s); });
  const Status st = ring.awaitOpen();
  canceller.join();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text(), "context canceled");
}

TEST(ByteRingTest, AReaderThatGoesEndsTheWritersWait) {
  Context ctx;
  ByteRing ring(ctx, 4096);
  Flag filled, returned;
  std::atomic<bool> wrote{true};
  std::thread writer([&] {
    ring.open();
    if (!ring.write(pattern(4096))) return;
    filled.raise();
    wrote = ring.write(pattern(1));
    returned.raise();
  });
  ASSERT_TRUE(filled.waitFor(30s));
  ring.Abandon();
  const bool ended = returned.waitFor(20s);
  if (!ended) ctx.cancel();
  writer.join();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(wrote);
}

}  // namespace
}  // namespace kitbag::stream
