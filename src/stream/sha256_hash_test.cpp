// The hash against the test vectors of FIPS 180-2, tapped from a stream in chunks from one byte
// to several MiB, and the rest of a stream tapped after the next stage has stopped reading.
#include "stream/sha256_hash.h"

#include <gtest/gtest.h>

#include "stream/tap_source.h"
#include "testing/memory_source.h"

namespace kitbag::stream {
namespace {

using namespace kitbag::testing;

// Chunks of about half a MiB and more, far larger than a transfer hands on at once.
constexpr std::size_t kBig = std::size_t{512} * 1024;

TEST(Sha256Hash, TestVectorsAtEveryChunkSize) {
  struct Case {
    std::string data, digest;
  };
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{4093}, kBig - 1, kBig * 3}) {
      if (chunk == 1 && c.data.size() > 100000) continue;
      SCOPED_TRACE(std::to_string(c.data.size()) + " bytes in chunks of " + std::to_string(chunk));
      MemorySource body(bytesOf(c.data), chunk);
      Sha256Hash hash;
      ASSERT_FALSE(hash.start());
      TapSource tapped(body, hash);
      MemorySink next;
      ASSERT_FALSE(tapped.PushTo(next));
      EXPECT_TRUE(next.out == c.data);
      Result<std::string> got = hash.digest();
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.digest);
    }
  }
}

TEST(Sha256Hash, TheRestIsTappedAfterTheNextStageStops) {
  const std::string data(1000000, 'a');
  // The next stage declines once it has 10000 bytes: after three chunks, or after the first.
  for (std::size_t chunk : {std::size_t{4093}, kBig - 1}) {
    SCOPED_TRACE(chunk);
    MemorySource body(bytesOf(data), chunk);
    Sha256Hash hash;
    ASSERT_FALSE(hash.start());
    TapSource tapped(body, hash);
    MemorySink next;
    next.limit = 10000;
    ASSERT_FALSE(tapped.PushTo(next));
    EXPECT_LT(body.consumed(), data.size());
    MemorySink rest;
    ASSERT_FALSE(tapped.PushTo(rest));
    EXPECT_EQ(body.consumed(), data.size());
    EXPECT_EQ(next.out.size(), chunk < 10000 ? 3 * chunk : chunk);
    EXPECT_EQ(next.out.size() + rest.out.size(), data.size());
    Result<std::string> got = hash.digest();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  }
}

TEST(Sha256Hash, AFailureOfTheBodyIsReturned) {
  MemorySource body(bytesOf("abc"), 1, Error("connection reset"));
  Sha256Hash hash;
  ASSERT_FALSE(hash.start());
  TapSource tapped(body, hash);
  MemorySink next;
  const Status st = tapped.PushTo(next);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text(), "connection reset");
  EXPECT_EQ(next.out, "abc");
}

TEST(Sha256Hash, ADigestNeedsAStartedHash) {
  Sha256Hash hash;
  hash.Write(bytesOf("abc"));
  EXPECT_FALSE(hash.digest());
}

}  // namespace
}  // namespace kitbag::stream
