// Tests of the inflate stage over output of the real gzip program: members split at every chunk
// size and at every byte boundary, concatenated members, every optional header field, and each
// way a stream can be broken.
#include "stream/gzip_source.h"

#include <gtest/gtest.h>
#include <isa-l/crc.h>

#include "stream/gzip_header.h"
#include "testing/files.h"
#include "testing/memory_source.h"
#include "testing/programs.h"
#include "testing/temp_dir.h"

namespace kitbag::stream {
namespace {

using namespace kitbag::testing;

class GzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KITBAG_NEED_PROGRAMS(missingPrograms({"gzip"}));
    plain_.resize(300000);
    for (std::size_t i = 0; i < plain_.size(); ++i) {
      plain_[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    writeFile(tmp_ / "data.bin", plain_);
    // -N keeps the file name in the header, so the header has a variable-length part.
    ASSERT_EQ(run({"gzip", "-N", "-c", tmp_ / "data.bin"}, "", tmp_ / "data.gz"), 0);
    gz_ = readFile(tmp_ / "data.gz");
  }

  // Opens and pushes everything; the open() failure or the push failure, or the output.
  struct Outcome {
    Status open, push;
    std::string out;
  };
  Outcome inflateAll(const std::string& data, std::size_t chunk, Status cut = std::nullopt) {
    MemorySource body(bytesOf(data), chunk, cut);
    GzipSource gzip(body);
    Outcome o;
    o.open = gzip.open();
    if (o.open) return o;
    MemorySink sink;
    o.push = gzip.PushTo(sink);
    o.out = sink.out;
    return o;
  }

  // The output of the real gzip program for `data` (no name, no time).
  std::string gzipOf(const std::string& data, const std::string& level = "-6") {
    writeFile(tmp_ / "member", data);
    if (run({"gzip", "-n", level, "-c", tmp_ / "member"}, "", tmp_ / "member.gz") != 0) return {};
    return readFile(tmp_ / "member.gz");
  }

  TempDir tmp_;
  std::string plain_, gz_;
};

// Pushes the given pieces one by one.
class PiecesSource final : public ByteSource {
 public:
  explicit PiecesSource(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  Status PushTo(ByteSink& sink) override {
    while (next_ < pieces_.size()) {
      const std::vector<std::uint8_t> piece = bytesOf(pieces_[next_++]);
      if (!sink.Write(piece)) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
};

// `member` (written with -n, so with a bare 10-byte header) with `flags` set and the optional
// fields they announce inserted; the header CRC is the low half of the CRC-32 of the header.
std::string withHeaderFields(const std::string& member, std::uint8_t flags,
                             const std::string& extra, const std::string& name,
                             const std::string& comment) {
  std::string head = member.substr(0, 10);
  head[3] = static_cast<char>(flags);
  if (flags & 0x04) {
    head += static_cast<char>(extra.size() & 0xff);
    head += static_cast<char>(extra.size() >> 8);
    head += extra;
  }
  if (flags & 0x08) head += name + '\0';
  if (flags & 0x10) head += comment + '\0';
  if (flags & 0x02) {
    const std::uint32_t crc =
        crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(head.data()), head.size());
    head += static_cast<char>(crc & 0xff);
    head += static_cast<char>((crc >> 8) & 0xff);
  }
  return head + member.substr(10);
}

TEST_F(GzipTest, EveryChunkSizeInflatesTheSame) {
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
  badCrc[badCrc.size() - 6] =
      static_cast<char>(badCrc[badCrc.size() - 6] ^ 0x55);  // inside the CRC-32 of the trailer
  std::string badData = gz_;
  badData[200] = static_cast<char>(~badData[200]);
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
        EXPECT_EQ(o.open->text().rfind(c.wantOpen, 0), 0u) << o.open->text();
        continue;
      }
      ASSERT_FALSE(o.open) << o.open->text();
      ASSERT_TRUE(o.push);
      EXPECT_EQ(o.push->text().rfind(c.wantPush, 0), 0u) << o.push->text();
    }
  }
}

TEST_F(GzipTest, MembersSplitAtEveryByteBoundary) {
  // Members of each block kind: stored (random bytes), fixed and dynamic Huffman codes, and an
  // empty one, so a split falls in every part of a header, of the data and of a trailer.
  std::string random(700, '\0');
  for (std::size_t i = 0; i < random.size(); ++i) {
    random[i] = static_cast<char>((i * 2246822519u + 374761393u) >> 11);
  }
  const std::string text = plain_.substr(0, 3000);
  const std::vector<std::pair<std::string, std::string>> members = {
      {random, gzipOf(random, "-1")},
      {"hello, hello, hello\n", gzipOf("hello, hello, hello\n")},
      {"", gzipOf("")},
      {text, gzipOf(text, "-9")},
  };
  std::string all, want;
  for (const auto& [plain, member] : members) {
    ASSERT_FALSE(member.empty());
    all += member;
    want += plain;
  }
  for (std::size_t at = 0; at <= all.size(); ++at) {
    SCOPED_TRACE(at);
    PiecesSource body({all.substr(0, at), all.substr(at)});
    GzipSource gzip(body);
    const Status open = gzip.open();
    ASSERT_FALSE(open) << open->text();
    MemorySink sink;
    const Status push = gzip.PushTo(sink);
    ASSERT_FALSE(push) << push->text();
    ASSERT_EQ(sink.out, want);
  }
  // And byte by byte.
  const Outcome o = inflateAll(all, 1);
  ASSERT_FALSE(o.open);
  ASSERT_FALSE(o.push) << o.push->text();
  EXPECT_EQ(o.out, want);
}

TEST_F(GzipTest, OptionalHeaderFields) {
  const std::string member = gzipOf(plain_);
  ASSERT_FALSE(member.empty());
  const std::string extra = "AB" + std::string(1, '\x0c') + std::string(1, '\x0b') +
                            std::string(3000, 'e');  // one subfield spanning chunks
  const std::string all = withHeaderFields(member, 0x1e, extra, "name.tar", "a comment");
  std::string badHeaderCrc = all;
  const std::size_t crcAt = 10 + 2 + extra.size() + 9 + 10;
  badHeaderCrc[crcAt] = static_cast<char>(badHeaderCrc[crcAt] ^ 0x01);
  const std::string tooLong =
      withHeaderFields(member, 0x08, "", std::string(2 * GzipHeader::kMaxHeader, 'n'), "");
  struct Case {
    std::string label, data, wantOpen;
  };
  const std::vector<Case> cases = {
      {"extra, name, comment and header CRC", all, ""},
      {"header CRC alone", withHeaderFields(member, 0x02, "", "", ""), ""},
      {"comment alone", withHeaderFields(member, 0x10, "", "", "only a comment"), ""},
      {"two such members", all + all, ""},
      {"header CRC that does not match", badHeaderCrc, "gzip: "},
      {"name longer than the header limit", tooLong, "gzip: header too long"},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      if (chunk == 1 && c.data.size() > 100000) continue;  // the long name: bounded run time
      SCOPED_TRACE(c.label + " / chunk " + std::to_string(chunk));
      const Outcome o = inflateAll(c.data, chunk);
      if (!c.wantOpen.empty()) {
        ASSERT_TRUE(o.open);
        EXPECT_EQ(o.open->text().rfind(c.wantOpen, 0), 0u) << o.open->text();
        continue;
      }
      ASSERT_FALSE(o.open) << o.open->text();
      ASSERT_FALSE(o.push) << o.push->text();
      EXPECT_EQ(o.out, c.label == "two such members" ? plain_ + plain_ : plain_);
    }
  }
}

TEST_F(GzipTest, TrailersAndWhatFollowsTheLastMember) {
  // The trailer of every member read to its end is checked, not only the last one's.
  std::string badFirstCrc = gz_;
  badFirstCrc[badFirstCrc.size() - 8] = static_cast<char>(badFirstCrc[badFirstCrc.size() - 8] ^ 1);
  std::string badLength = gz_;
  badLength[badLength.size() - 1] = static_cast<char>(badLength[badLength.size() - 1] ^ 0x40);
  struct Case {
    std::string label, data, wantPush;  // empty: success
  };
  const std::vector<Case> cases = {
      {"bad CRC in the first of two members", badFirstCrc + gz_, "gzip: "},
      {"bad length in the trailer", badLength, "gzip: "},
      {"zero padding after the last member", gz_ + std::string(512, '\0'), "gzip: "},
      {"one byte of garbage", gz_ + "x", "gzip: "},
      {"the magic, then no deflate method", gz_ + "\x1f\x8b\x07" + std::string(20, 'x'), "gzip: "},
      {"the start of another member, cut", gz_ + "\x1f\x8b", "unexpected EOF"},
      {"a whole header, then nothing", gz_ + gz_.substr(0, 10 + 9 + 1), "unexpected EOF"},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 22}) {
      SCOPED_TRACE(c.label + " / chunk " + std::to_string(chunk));
      const Outcome o = inflateAll(c.data, chunk);
      ASSERT_FALSE(o.open) << o.open->text();
      ASSERT_TRUE(o.push);
      EXPECT_EQ(o.push->text().rfind(c.wantPush, 0), 0u) << o.push->text();
      EXPECT_EQ(o.out.substr(0, plain_.size()), plain_);
    }
  }
}

TEST_F(GzipTest, ADecliningSinkStopsTheInput) {
  const std::string many = gz_ + gz_ + gz_ + gz_;
  MemorySource body(bytesOf(many), 1024);
  GzipSource gzip(body);
  ASSERT_FALSE(gzip.open());
  MemorySink sink;
  sink.limit = 1000;
  EXPECT_FALSE(gzip.PushTo(sink));
  EXPECT_EQ(sink.out, plain_.substr(0, sink.out.size()));
  EXPECT_LT(body.consumed(), many.size() / 2);
}

// A stage after the inflate stage may stop taking bytes and a later stage read on from there
// (the rest of a body hashed after the archive's end): each push resumes exactly where the
// last decline stopped, whichever output chunk or member boundary it fell on.
TEST_F(GzipTest, APushAfterADeclineResumesWhereItStopped) {
  class DecliningEvery final : public ByteSink {
   public:
    explicit DecliningEvery(int every) : every_(every) {}
    bool Write(std::span<const std::uint8_t> bytes) override {
      out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (++writes_ % every_ != 0) return true;
      ++declines;
      return false;
    }
    std::string out;
    int declines = 0;

   private:
    int every_;
    int writes_ = 0;
  };
  const std::string two = gz_ + gzipOf(std::string(2000000, 'z'));
  const std::string want = plain_ + std::string(2000000, 'z');
  for (std::size_t chunk : {std::size_t{1000}, std::size_t{65536}, std::size_t{1} << 22}) {
    for (int every : {1, 3}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + ", declining every " + std::to_string(every) +
                   " writes");
      MemorySource body(bytesOf(two), chunk);
      GzipSource gzip(body);
      ASSERT_FALSE(gzip.open());
      DecliningEvery sink(every);
      // Bounded: at most one push per output byte.
      for (std::size_t i = 0; i <= want.size(); ++i) {
        const int before = sink.declines;
        const Status st = gzip.PushTo(sink);
        ASSERT_FALSE(st) << st->text();
        if (sink.declines == before) break;
      }
      EXPECT_GT(sink.declines, 1);
      EXPECT_EQ(sink.out.size(), want.size());
      EXPECT_TRUE(sink.out == want);
    }
  }
}

}  // namespace
}  // namespace kitbag::stream
