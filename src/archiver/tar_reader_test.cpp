// Tests of the push-style tar reader: archives written by real archivers read the same at every
// chunk size, and hand-made headers exercise each format rule and each malformed case.
#include "archiver/tar_reader.h"

#include <gtest/gtest.h>

#include "archiver/test_support.h"
#include "core/format.h"
#include "core/unique_fd.h"

namespace kitbag::archiver {
namespace {

using namespace testing;

// Writes down every event, so that two readings can be compared.
class Recorder final : public TarVisitor {
 public:
  // Restarts the running hash and length, so each "end" event sums up one entry's content and not
  // everything read so far.
  Status OnEntry(const TarEntry& e) override {
    events.push_back(format("entry %q link %q type %d mode %d size %d", e.Name, e.Linkname,
                            static_cast<int>(e.Typeflag), e.Mode, e.Size));
    names.push_back(e.Name);
    hash_ = 1469598103934665603ull;
    length_ = 0;
    return std::nullopt;
  }
  // Folds in one byte at a time, so the result depends on the bytes and their order but not on how
  // they were split into calls. That keeps events comparable between chunk sizes.
  Status OnContent(std::span<const std::uint8_t> bytes) override {
    for (std::uint8_t c : bytes) hash_ = (hash_ ^ c) * 1099511628211ull;
    length_ += bytes.size();
    lastContent.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return std::nullopt;
  }
  Status OnEntryEnd() override {
    // The count of OnContent calls is left out on purpose of this text: it varies with the chunk
    // size, while length and hash do not.
    events.push_back(
        format("end %d bytes hash %s", static_cast<std::int64_t>(length_), std::to_string(hash_)));
    return std::nullopt;
  }
  std::vector<std::string> events;
  std::vector<std::string> names;
  // Not cleared by OnEntry: it gathers the content of all entries in reading order. Tests with
  // several content-bearing entries must look at its tail.
  std::string lastContent;

 private:
  std::uint64_t hash_ = 0;
  std::size_t length_ = 0;
};

struct Reading {
  std::vector<std::string> events;
  std::vector<std::string> names;
  bool ended = false;
  std::optional<TarReader::Failure> failure;
  // Counts every chunk handed over, including one the reader refused, because MemorySource
  // advances its offset before calling Write.
  std::size_t consumed = 0;
  std::string lastContent;
};

// Runs one archive through a fresh reader in pieces of `chunk` bytes and collects the outcome. A
// `cut` stands for a transfer that broke after the last byte; without it the input simply ends.
Reading readAll(const std::string& archive, std::size_t chunk, Status cut = std::nullopt) {
  Recorder recorder;
  TarReader reader(recorder);
  MemorySource source(bytesOf(archive), chunk, cut);
  const Status st = source.PushTo(reader);
  // PushTo returns nullopt both when the reader stops it and when the bytes run out, so the
  // reader's own state tells the two apart. Finish is called just for input that ran out with
  // nothing decided, and it must come before the result is built, since it settles ended() and
  // failure().
  if (!reader.ended() && !reader.failure()) reader.Finish(st);
  return {recorder.events,  recorder.names,    reader.ended(),
          reader.failure(), source.consumed(), recorder.lastContent};
}

TEST(TarReaderRealArchives, EveryChunkSizeReadsTheSame) {
  for (const Packer& packer : packers()) {
    SCOPED_TRACE(packer.label);
    if (!haveProgram(packer.argv[0])) {
      if (inCI()) FAIL() << packer.argv[0] << " is missing";
      // Both FAIL and GTEST_SKIP return from the test body, so the packers later in the list are
      // not tried either.
      GTEST_SKIP() << packer.argv[0] << " is not installed";
    }
    TempDir tmp;
    const std::string src = tmp / "src";
    std::filesystem::create_directories(src);
    // The tree is limited to names the format can hold; otherwise the archiver itself could fail
    // or leave entries out. The last argument leaves out the multi-megabyte file, which keeps the
    // one-byte-chunk reading short.
    makeSampleTree(src, packer.names, false);
    std::vector<std::string> argv = packer.argv;
    for (std::string& a : argv) {
      // The archive goes beside `src`, not into it, so an archiver packing "." does not meet its
      // own output.
      if (a == "OUT") a = tmp / "a.tar";
    }
    ASSERT_EQ(run(argv, src), 0);
    const std::string archive = readText(tmp / "a.tar");

    // The reading in a single chunk is the reference that the smaller chunks are compared with
    // below.
    const Reading whole = readAll(archive, archive.size());
    ASSERT_FALSE(whole.failure) << whole.failure->error.text();
    EXPECT_TRUE(whole.ended);
    // Long, prefixed and non-ASCII names arrive whole, whichever mechanism carried them.
    auto has = [&](const std::string& suffix) {
      // Compares endings because the archivers given "." store names such as "./dir/sub/secret",
      // while the Python script adds the directory's names without that prefix.
      return std::any_of(whole.names.begin(), whole.names.end(),
                         [&](const std::string& n) { return n.ends_with(suffix); });
    };
    EXPECT_TRUE(has("目录/文件-ü.txt"));
    EXPECT_TRUE(has("dir/sub/secret"));
    // This path has 187 characters, over the 100-byte name field, but it splits at a slash into a
    // prefix of 92 and a name of 94, which ustar can hold. The v7 format has no prefix field,
    // hence the exception.
    if (packer.names != Names::kShort) {
      EXPECT_TRUE(has("p/" + std::string(90, 'c') + "/" + std::string(90, 'd') + ".txt"));
    }
    if (packer.names == Names::kAny) {
      // The last component alone has 114 characters, so no split into prefix and name can hold it;
      // the archive must use a GNU long name or a pax path.
      EXPECT_TRUE(has("long/" + std::string(120, 'a') + "/" + std::string(110, 'b') + ".txt"));
      const bool longText =
          std::any_of(whole.events.begin(), whole.events.end(), [](const std::string& e) {
            // The link text is 60 times "x/" plus "target", 126 characters. Cut to the 100-byte
            // link field it would lose "target", so finding this tail shows that the long text
            // arrived.
            return e.find(
                       "x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/"
                       "x/x/x/x/x/x/x/x/x/x/x/x/target") != std::string::npos;
          });
      EXPECT_TRUE(longText);
    }
    // The sizes around 512 put chunk edges just before, on and just after block edges, and drift
    // through the blocks as reading goes on. One byte splits every field; 65536 puts many blocks
    // into one Write.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{511}, std::size_t{512}, std::size_t{513},
                              std::size_t{65536}}) {
      SCOPED_TRACE(chunk);
      const Reading r = readAll(archive, chunk);
      EXPECT_FALSE(r.failure);
      EXPECT_TRUE(r.ended);
      EXPECT_EQ(r.events, whole.events);
    }
  }
}

TEST(TarReaderRealArchives, OldGnuSparseEntriesAreSkippedWhole) {
  if (!haveProgram("tar")) {
    if (inCI()) FAIL() << "tar is missing";
    GTEST_SKIP() << "tar is not installed";
  }
  TempDir tmp;
  const std::string src = tmp / "src";
  std::filesystem::create_directories(src);
  // Ten data islands: more than the four a header holds, so extension blocks follow it.
  {
    UniqueFd fd(::open((src + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644));
    for (int i = 0; i < 10; ++i) {
      // Writes at 0, 1 MiB and so on up to 9 MiB, leaving holes between the islands for tar to
      // record.
      ASSERT_EQ(::pwrite(fd.get(), "island", 6, static_cast<off_t>(i) * 1024 * 1024), 6);
    }
  }
  writeFile(src + "/after", "after the sparse file\n");
  // The order of the names matters: "after" must follow the sparse entry, since it is found only
  // if the extension blocks and the stored data were passed over by the right amount.
  ASSERT_EQ(run({"tar", "--format=gnu", "--sparse", "-cf", tmp / "s.tar", "sparse", "after"}, src),
            0);
  const std::string archive = readText(tmp / "s.tar");
  for (std::size_t chunk : {std::size_t{1}, std::size_t{512}, archive.size()}) {
    const Reading r = readAll(archive, chunk);
    ASSERT_FALSE(r.failure) << r.failure->error.text();
    ASSERT_EQ(r.names, (std::vector<std::string>{"sparse", "after"}));
    // 83 is 'S', the GNU type flag for a sparse file, so the entry is still reported to the
    // visitor under its own type.
    EXPECT_NE(r.events.front().find("type 83"), std::string::npos) << r.events.front();
    // The text is 22 bytes long. Only the tail is compared, because lastContent runs across
    // entries.
    EXPECT_EQ(r.lastContent.substr(r.lastContent.size() - 22), "after the sparse file\n");
  }
}

TEST(TarReader, StopsAtTheEndMarkerWithoutReadingFurther) {
  // A header block, one padded content block and the two marker blocks make 2048 bytes. With
  // one-byte chunks the limit below is therefore exactly 2048; with 4096-byte chunks a single
  // Write already covers the whole archive and part of the tail.
  const std::string archive = rawTar({.name = "a", .content = "x"}) + endMarker();
  // The tail is no valid header, so reading on past the marker would also show up as a checksum
  // failure.
  std::string withTail = archive + std::string(100000, 'G');
  for (std::size_t chunk : {std::size_t{1}, std::size_t{512}, std::size_t{4096}}) {
    const Reading r = readAll(withTail, chunk);
    EXPECT_TRUE(r.ended);
    EXPECT_FALSE(r.failure);
    // At most the chunk holding the marker's last byte was taken.
    EXPECT_LE(r.consumed, archive.size() + chunk - 1);
  }
}

TEST(TarReader, FoldsFormatsIntoEntries) {
  const std::string longName(300, 'n');
  const std::string longLink(200, 'l');
  struct Case {
    std::string label;
    std::string archive;
    // Numbers appear in decimal: mode 420 is 0644, and types 48, 50, 53 and 103 are '0', '2', '5'
    // and 'g'.
    std::string wantFirstEvent;
  };
  // Where special headers come first, the expected event is that of the entry they describe, as
  // they produce no event themselves; the global header is the exception. In the repeated pax case
  // the empty link shows that "firstlink" was dropped together with the first header, not merged
  // with the second.
  const std::vector<Case> cases = {
      {"ustar prefix", rawTar({.name = "file", .prefix = "some/dir"}),
       "entry \"some/dir/file\" link \"\" type 48 mode 420 size 0"},
      {"gnu header ignores the prefix area",
       rawTar({.name = "file", .prefix = "ignored", .magic = "gnu"}),
       "entry \"file\" link \"\" type 48 mode 420 size 0"},
      {"old-style NUL type, name with slash", rawTar({.name = "d/", .type = '\0', .magic = "v7"}),
       "entry \"d/\" link \"\" type 53 mode 420 size 0"},
      {"old-style NUL type, plain name", rawTar({.name = "f", .type = '\0', .magic = "v7"}),
       "entry \"f\" link \"\" type 48 mode 420 size 0"},
      {"GNU long name and long link",
       rawTar({.name = "././@LongLink",
               .type = 'L',
               .content = longName + std::string(1, '\0'),
               .magic = "gnu"}) +
           rawTar({.name = "././@LongLink", .type = 'K', .content = longLink, .magic = "gnu"}) +
           rawTar({.name = "short", .type = '2', .linkname = "shortlink", .magic = "gnu"}),
       "entry \"" + longName + "\" link \"" + longLink + "\" type 50 mode 420 size 0"},
      {"pax path, linkpath and size, other records ignored",
       rawTar({.name = "PaxHeaders/x",
               .type = 'x',
               .content = paxRecord("path", longName) + paxRecord("mtime", "1.5") +
                          paxRecord("linkpath", longLink) + paxRecord("size", "3")}) +
           rawTar({.name = "short", .content = "abc", .sizeField = 0}),
       "entry \"" + longName + "\" link \"" + longLink + "\" type 48 mode 420 size 3"},
      {"repeated pax headers: the last wins as a whole",
       rawTar({.name = "p1",
               .type = 'x',
               .content = paxRecord("path", "first") + paxRecord("linkpath", "firstlink")}) +
           rawTar({.name = "p2", .type = 'x', .content = paxRecord("path", "second")}) +
           rawTar({.name = "short"}),
       "entry \"second\" link \"\" type 48 mode 420 size 0"},
      {"global header reported on its own, never applied",
       rawTar({.name = "pax_global_header", .type = 'g', .content = paxRecord("path", "glob")}) +
           rawTar({.name = "after"}),
       "entry \"pax_global_header\" link \"\" type 103 mode 0 size 0"},
      {"base-256 size", rawTar({.name = "b", .content = "hello", .base256Size = true}),
       "entry \"b\" link \"\" type 48 mode 420 size 5"},
      {"header-only type carries no data whatever its size field",
       rawTar({.name = "l", .type = '2', .linkname = "t", .sizeField = 1024}) +
           rawTar({.name = "next"}),
       "entry \"l\" link \"t\" type 50 mode 420 size 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Seven does not divide 512, so headers, long names and pax records all arrive in pieces that
    // straddle block edges.
    const Reading r = readAll(c.archive + endMarker(), 7);
    ASSERT_FALSE(r.failure) << r.failure->error.text();
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.front(), c.wantFirstEvent);
    EXPECT_TRUE(r.ended);
  }
}

TEST(TarReader, GlobalHeaderIsFollowedByTheNextEntryUnchanged) {
  // The global record names the path "glob", so a reader that applied it would rename the second
  // entry.
  const Reading r =
      readAll(rawTar({.name = "g", .type = 'g', .content = paxRecord("path", "glob")}) +
                  rawTar({.name = "after", .content = "1234"}) + endMarker(),
              3);
  ASSERT_FALSE(r.failure);
  ASSERT_EQ(r.names.size(), 2u);
  EXPECT_EQ(r.names[1], "after");
  // Exact equality also shows that the global header's records were not passed on as content,
  // since the recorder would have kept them in front of "1234".
  EXPECT_EQ(r.lastContent, "1234");
}

TEST(TarReader, PaxSizeOverridesAZeroSizeField) {
  // The 600 content bytes must be consumed as content, not parsed as a header.
  const std::string content(600, 'z');
  // The 600 bytes take two blocks with 424 bytes of padding, so "g" is found only if both content
  // and padding are counted from the pax size.
  const Reading r =
      readAll(rawTar({.name = "x", .type = 'x', .content = paxRecord("size", "600")}) +
                  rawTar({.name = "f", .content = content, .sizeField = 0}) +
                  rawTar({.name = "g", .content = "g"}) + endMarker(),
              100);
  ASSERT_FALSE(r.failure) << r.failure->error.text();
  ASSERT_EQ(r.names, (std::vector<std::string>{"f", "g"}));
}

TEST(TarReader, MalformedInputFails) {
  // One byte over the limit, the smallest content that must be refused.
  const std::string big(TarReader::kMaxSpecialSize + 1, 'a');
  struct Case {
    std::string label;
    std::string archive;
    std::string wantReason;
    // True just for a cut within a file's own data. A cut inside pax content leaves it false, as
    // those bytes belong to the reader and not to an entry.
    bool inContent = false;
  };
  // The pax lengths are chosen to break one rule each: "9 path=ab" is exactly 9 bytes but does not
  // end in a newline, and "99 a=b\n" claims 99 bytes where 7 exist. The cuts land inside a part:
  // 900 leaves 388 bytes of pax content after the header, and 1500 leaves 988 of the 2000 file
  // bytes.
  const std::vector<Case> cases = {
      {"bad checksum", rawTar({.name = "a", .badChecksum = true}), "checksum"},
      {"garbage", std::string(2048, 'G'), "checksum"},
      {"oversized pax header", rawTar({.name = "x", .type = 'x', .content = big}), "exceeds"},
      {"oversized GNU long name", rawTar({.name = "L", .type = 'L', .content = big}), "exceeds"},
      {"pax record without newline", rawTar({.name = "x", .type = 'x', .content = "9 path=ab"}),
       "malformed pax"},
      {"pax record with a wrong length", rawTar({.name = "x", .type = 'x', .content = "99 a=b\n"}),
       "malformed pax"},
      {"pax record length not a number",
       rawTar({.name = "x", .type = 'x', .content = "1x path=a\n"}), "malformed pax"},
      {"pax record without key", rawTar({.name = "x", .type = 'x', .content = paxRecord("", "v")}),
       "malformed pax"},
      {"NUL inside a pax path",
       rawTar({.name = "x", .type = 'x', .content = paxRecord("path", std::string("a\0b", 3))}),
       "malformed pax"},
      {"negative pax size", rawTar({.name = "x", .type = 'x', .content = paxRecord("size", "-1")}),
       "size"},
      {"one zero block then a non-zero block", std::string(512, '\0') + rawTar({.name = "a"}),
       "invalid tar header"},
      {"stream cut inside a header", rawTar({.name = "a"}).substr(0, 300), "unexpected EOF"},
      {"stream cut inside pax content",
       rawTar({.name = "x", .type = 'x', .content = paxRecord("path", std::string(700, 'p'))})
           .substr(0, 900),
       "unexpected EOF"},
      {"stream cut inside file content",
       rawTar({.name = "a", .content = std::string(2000, 'c')}).substr(0, 1500), "unexpected EOF",
       true},
      {"stream cut inside the second marker block", std::string(512 + 100, '\0'), "unexpected EOF"},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{512}, std::size_t{1} << 21}) {
      SCOPED_TRACE(c.label + " / chunk " + std::to_string(chunk));
      const Reading r = readAll(c.archive, chunk);
      // Must be an ASSERT, because the checks below dereference the failure.
      ASSERT_TRUE(r.failure);
      EXPECT_FALSE(r.ended);
      // The recorder accepts everything, so the failure has to come from the reader itself.
      EXPECT_FALSE(r.failure->fromVisitor);
      EXPECT_EQ(r.failure->inContent, c.inContent);
      EXPECT_NE(r.failure->error.text().find(c.wantReason), std::string::npos)
          << r.failure->error.text();
    }
  }
}

TEST(TarReader, CompletenessWithoutTheEndMarker) {
  // 1024 bytes: the header, 3 bytes of content and 509 of padding. The cuts at 612 and 515 below
  // thus keep all the content and lose just padding.
  const std::string entry = rawTar({.name = "a", .content = "abc"});
  struct Case {
    std::string label;
    std::string archive;
  };
  // Input may end without a marker once the last entry's content is complete. A single whole zero
  // block is accepted too, unlike the partial second block among the malformed cases.
  const std::vector<Case> cases = {
      {"empty input", ""},
      {"after an entry with its padding", entry},
      {"padding cut short", entry.substr(0, 512 + 100)},
      {"padding missing", entry.substr(0, 512 + 3)},
      {"after the first marker block", entry + std::string(512, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Reading r = readAll(c.archive, 64);
    EXPECT_FALSE(r.failure) << r.failure->error.text();
    EXPECT_TRUE(r.ended);
  }
}

TEST(TarReader, ACutTransferIsAFailureEvenBetweenEntries) {
  // The same bytes without an error count as a complete archive in the test above; here only the
  // status given to Finish differs, and its text must come through unchanged.
  const Reading r = readAll(rawTar({.name = "a", .content = "abc"}), 64, Error("connection reset"));
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->error.text(), "connection reset");
}

TEST(TarReader, AVisitorFailureEndsReading) {
  class Refuser final : public TarVisitor {
   public:
    // Refuses at the first callback, before any content is delivered.
    Status OnEntry(const TarEntry&) override { return Error("no"); }
    Status OnContent(std::span<const std::uint8_t>) override { return std::nullopt; }
    Status OnEntryEnd() override { return std::nullopt; }
  } refuser;
  TarReader reader(refuser);
  const std::string archive = rawTar({.name = "a", .content = "abc"}) + endMarker();
  // Calls Write directly, without Finish: the failure must be known as soon as Write returns
  // false.
  EXPECT_FALSE(reader.Write(
      std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size())));
  ASSERT_TRUE(reader.failure());
  // Tells a refusal by the visitor from a malformed archive, where the same flag is false.
  EXPECT_TRUE(reader.failure()->fromVisitor);
  EXPECT_EQ(reader.failure()->error.text(), "no");
}

}  // namespace
}  // namespace kitbag::archiver
