// Tests of the inflate stage over output of the real gzip program: members split at every chunk
// size, concatenated members, file names in the header, and each way a stream can be broken.
#include "archiver/gzip_source.h"

#include <gtest/gtest.h>

#include "archiver/test_support.h"

namespace kitbag::archiver {
namespace {

using namespace testing;

// Keeps what it is given and declines once `limit` bytes are reached; zero means no limit. The
// chunk that reaches the limit is still kept whole, so `out` may end up longer than `limit`.
class Collect final : public ByteSink {
 public:
  bool Write(std::span<const std::uint8_t> bytes) override {
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return limit == 0 || out.size() < limit;
  }
  std::string out;
  std::size_t limit = 0;
};

// Compresses one 300000-byte pattern for each test with the installed gzip. The tests then feed
// the result, whole, repeated or damaged, through a GzipSource and compare the output with plain_.
class GzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveProgram("gzip")) {
      // A missing program skips the tests on a developer's machine but fails them in CI, where a
      // skip could pass unnoticed.
      if (inCI()) FAIL() << "gzip is missing";
      GTEST_SKIP() << "gzip is not installed";
    }
    plain_.resize(300000);
    for (std::size_t i = 0; i < plain_.size(); ++i) {
      // The byte depends on its position, so lost, repeated or reordered output shows up in the
      // comparison with plain_.
      plain_[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    writeFile(tmp_ / "data.bin", plain_);
    // -N keeps the file name in the header, so the header has a variable-length part.
    ASSERT_EQ(run({"gzip", "-N", "-c", tmp_ / "data.bin"}, "", tmp_ / "data.gz"), 0);
    gz_ = readText(tmp_ / "data.gz");
  }

  // Opens and pushes everything; the Open() failure or the push failure, or the output.
  struct Outcome {
    Status open, push;
    std::string out;
  };
  Outcome inflateAll(const std::string& data, std::size_t chunk, Status cut = std::nullopt) {
    MemorySource body(bytesOf(data), chunk, cut);
    GzipSource gzip(body);
    Outcome o;
    o.open = gzip.Open();
    // After a failed Open() nothing is pushed, so `push` and `out` say nothing; callers check
    // `open` first.
    if (o.open) return o;
    Collect sink;
    o.push = gzip.PushTo(sink);
    o.out = sink.out;
    return o;
  }

  TempDir tmp_;
  std::string plain_, gz_;
};

TEST_F(GzipTest, EveryChunkSizeInflatesTheSame) {
  // Chunks of one byte split the header, the data and the trailer at every position; 1 << 22 is
  // larger than the whole compressed file.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{512}, std::size_t{65536},
                            std::size_t{1} << 22}) {
    SCOPED_TRACE(chunk);
    const Outcome o = inflateAll(gz_, chunk);
    ASSERT_FALSE(o.open) << o.open->text();
    ASSERT_FALSE(o.push) << o.push->text();
    EXPECT_EQ(o.out, plain_);
  }
}

TEST_F(GzipTest, ConcatenatedMembersAreOneStream) {
  const Outcome o = inflateAll(gz_ + gz_ + gz_, 4096);
  ASSERT_FALSE(o.open);
  ASSERT_FALSE(o.push) << o.push->text();
  EXPECT_EQ(o.out, plain_ + plain_ + plain_);
}

TEST_F(GzipTest, BrokenStreams) {
  std::string badCrc = gz_;
  // The trailer is eight bytes, the CRC-32 and then the length, so the sixth byte from the end is
  // the third of the CRC.
  badCrc[badCrc.size() - 6] =
      static_cast<char>(badCrc[badCrc.size() - 6] ^ 0x55);  // inside the CRC-32 of the trailer
  std::string badData = gz_;
  // The header is ten fixed bytes plus "data.bin" and its NUL, 19 in all, so offset 200 lies well
  // inside the compressed data.
  badData[200] = static_cast<char>(~badData[200]);
  // A non-empty wantOpen means that Open() must fail and wantPush is not looked at; otherwise
  // Open() must succeed and the push must fail.
  struct Case {
    std::string label;
    std::string data;
    Status cut;
    std::string wantOpen, wantPush;
  };
  const std::vector<Case> cases = {
      {"empty", "", std::nullopt, "EOF", ""},
      {"cut inside the header", gz_.substr(0, 5), std::nullopt, "unexpected EOF", ""},
      {"not gzip", "this is plain text, not gzip at all", std::nullopt, "gzip: ", ""},
      {"failure before the header is complete", gz_.substr(0, 4), Error("connection reset"),
       "connection reset", ""},
      {"cut inside the data", gz_.substr(0, gz_.size() / 2), std::nullopt, "", "unexpected EOF"},
      {"corrupt CRC", badCrc, std::nullopt, "", "gzip: "},
      {"corrupt data", badData, std::nullopt, "", "gzip: "},
      {"garbage after a member", gz_ + "garbage!", std::nullopt, "", "gzip: "},
      {"failure inside the data", gz_.substr(0, 1000), Error("connection reset"), "",
       "connection reset"},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
      SCOPED_TRACE(c.label + " / chunk " + std::to_string(chunk));
      const Outcome o = inflateAll(c.data, chunk, c.cut);
      if (!c.wantOpen.empty()) {
        ASSERT_TRUE(o.open);
        // Searching backwards from position 0 makes this a prefix test, so "unexpected EOF" does
        // not pass for "EOF".
        EXPECT_EQ(o.open->text().rfind(c.wantOpen, 0), 0u) << o.open->text();
        continue;
      }
      ASSERT_FALSE(o.open) << o.open->text();
      ASSERT_TRUE(o.push);
      EXPECT_EQ(o.push->text().rfind(c.wantPush, 0), 0u) << o.push->text();
    }
  }
}

TEST_F(GzipTest, ADecliningSinkStopsTheInput) {
  const std::string many = gz_ + gz_ + gz_ + gz_;
  MemorySource body(bytesOf(many), 1024);
  GzipSource gzip(body);
  ASSERT_FALSE(gzip.Open());
  Collect sink;
  sink.limit = 1000;
  EXPECT_FALSE(gzip.PushTo(sink));
  // The last chunk may overshoot the limit, so the comparison goes by the size actually received.
  EXPECT_EQ(sink.out, plain_.substr(0, sink.out.size()));
  // The limit falls within the first of four members, so reading half the input would mean that
  // the decline was not passed back in time.
  EXPECT_LT(body.consumed(), many.size() / 2);
}

}  // namespace
}  // namespace kitbag::archiver
