// Tests of the push-style tar reader: archives written by real archivers read the same at every
// chunk size, and hand-made headers exercise each format rule and each malformed case.
#include "tar/tar_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/format.h"
#include "core/unique_fd.h"
#include "testing/files.h"
#include "testing/memory_source.h"
#include "testing/packers.h"
#include "testing/programs.h"
#include "testing/raw_tar.h"
#include "testing/sample_tree.h"
#include "testing/temp_dir.h"

namespace kitbag::tar {
namespace {

using namespace kitbag::testing;

// Writes down every event, so that two readings can be compared.
class Recorder final : public TarVisitor {
 public:
  // Each entry is written down as one line of text, so two readings can be compared as plain
  // string lists. The per-entry counters are reset here, which makes every "end" event depend on
  // its own entry alone and not on what came before it.
  Status OnEntry(const TarEntry& e) override {
    // The type flag is cast to int so that it prints as a character code, and the mode prints in
    // decimal. A regular file with mode 0644 therefore reads "type 48 mode 420", which is the form
    // the expected strings below use. The sparse part is added just when sparseSize is set, so
    // plain entries keep the shorter text.
    events.push_back(format("entry %q link %q type %d mode %d size %d", e.name, e.linkname,
                            static_cast<int>(e.typeflag), e.mode, e.size) +
                     (e.sparseSize ? format(" sparse %d", *e.sparseSize) : std::string()));
    names.push_back(e.name);
    // Every entry starts from the same value, so equal content gives an equal hash wherever the
    // entry stands in an archive. SparseDataBeyondTheMapIsSkipped relies on this when it compares
    // end events from two different archives.
    hash_ = 1469598103934665603ull;
    length_ = 0;
    next_ = 0;
    pieces.clear();
    lastContent.clear();
    return std::nullopt;
  }
  // How many calls deliver the content depends on the chunk size, so the calls themselves leave no
  // event. What they add up to is recorded in OnEntryEnd.
  Status OnContent(std::int64_t offset, std::span<const std::uint8_t> bytes) override {
    if (offset != next_) pieces.push_back(format("at %d", offset));
    next_ = offset + static_cast<std::int64_t>(bytes.size());
    // The hash is folded one byte at a time and carried over between calls, so the result depends
    // on the bytes and their order but not on where the pieces were cut. That is what lets
    // readings at different chunk sizes produce identical events.
    for (std::uint8_t c : bytes) hash_ = (hash_ ^ c) * 1099511628211ull;
    length_ += bytes.size();
    // The bytes are copied because the span points into the input buffer. Holes add nothing here:
    // for a sparse file this is the data of its chunks joined together, not the expanded file.
    lastContent.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return std::nullopt;
  }
  Status OnEntryEnd() override {
    // The length and hash stand in for the content in the event, so a failed comparison of
    // megabytes stays readable. Since the event is written at the end of the entry, a reading that
    // fails inside the content has an entry event without its end event.
    events.push_back(
        format("end %d bytes hash %s", static_cast<std::int64_t>(length_), std::to_string(hash_)));
    return std::nullopt;
  }
  std::vector<std::string> events;
  std::vector<std::string> names;
  // Cleared at each OnEntry, so after a reading it holds the content of the last entry alone,
  // which is empty if that entry had none.
  std::string lastContent;
  std::vector<std::string> pieces;  // the jumps over holes of the last entry

 private:
  std::int64_t next_ = 0;
  std::uint64_t hash_ = 0;
  std::size_t length_ = 0;
};

// The outcome of one reading, copied out of the recorder, the reader and the source, which are all
// local to readAll. At most one of ended and failure is set: the reader is in a single phase, and
// both ended and failed are final.
struct Reading {
  std::vector<std::string> events;
  std::vector<std::string> names;
  bool ended = false;
  std::optional<TarReader::Failure> failure;
  std::size_t consumed = 0;
  std::string lastContent;
};

// Reads a whole archive in pieces of `chunk` bytes and reports the outcome. `cut` is given to the
// source to play a transfer that breaks off; the default stands for input that simply ends.
Reading readAll(const std::string& archive, std::size_t chunk, Status cut = std::nullopt) {
  // Declared before the reader, which keeps a reference to its visitor and so must be destroyed
  // first.
  Recorder recorder;
  TarReader reader(recorder);
  MemorySource source(bytesOf(archive), chunk, cut);
  const Status st = source.PushTo(reader);
  // When the reader has neither ended nor failed, the bytes ran out first, and finish decides
  // whether the archive was complete. The status of the push goes along as the cut, so a transfer
  // error is not mistaken for the plain end of the input.
  if (!reader.ended() && !reader.failure()) reader.finish(st);
  // The values are matched to the fields of Reading by position, so a field added or moved there
  // must be added or moved here too.
  return {recorder.events,  recorder.names,    reader.ended(),
          reader.failure(), source.consumed(), recorder.lastContent};
}

// A pax header with `records`, then a regular entry `name` holding `data`.
std::string paxEntry(const std::string& records, const std::string& name, const std::string& data) {
  // No end marker is added, so callers that want one append it themselves. The header of type 'x'
  // applies to the entry right behind it, which is why the two are built as a pair.
  return rawTar({.name = "PaxHeaders/" + name, .type = 'x', .content = records}) +
         rawTar({.name = name, .content = data});
}

// The records of a 1.0 sparse file of `realSize` bytes named `name`.
std::string sparse10(const std::string& name, std::int64_t realSize) {
  // In format 1.0 the records carry no map. It stands as text at the front of the entry's content,
  // so callers put mapBlocks(...) before the data. Leaving the map out of the records is also what
  // allows the tests to pair good records with a broken map.
  return paxRecord("GNU.sparse.major", "1") + paxRecord("GNU.sparse.minor", "0") +
         paxRecord("GNU.sparse.name", name) +
         paxRecord("GNU.sparse.realsize", std::to_string(realSize));
}

// A 1.0 map text padded to whole blocks.
std::string mapBlocks(const std::string& text) {
  // The outer modulo keeps a text that already fills its blocks from gaining another one. For the
  // six bytes of "1\n0\n3\n" this adds 506 NULs; for exactly 512 bytes the inner difference is 512
  // and the outer modulo turns it into 0.
  return text + std::string((512 - text.size() % 512) % 512, '\0');
}

// The records of a 0.0 or 0.1 sparse file with the chunks of `map` ("off,size,...").
std::string sparse0(const std::string& version, std::int64_t realSize, const std::string& map,
                    int numBlocks) {
  // The number of blocks is passed in and not counted from `map`, so a test can state a count that
  // contradicts the chunks, as "0.1 numblocks not counting the chunks" does with 2 for the single
  // chunk "0,3".
  std::string out = paxRecord("GNU.sparse.size", std::to_string(realSize)) +
                    paxRecord("GNU.sparse.numblocks", std::to_string(numBlocks));
  // Version 0.1 keeps the whole map in one record. Any other version string falls through to the
  // 0.0 form, which spreads it over repeated records.
  if (version == "0.1") return out + paxRecord("GNU.sparse.map", map);
  std::stringstream in(map);
  std::string number;
  // The list alternates offset and size, so even positions become offset records and odd ones
  // numbytes records: "5,3,100,4" gives offset 5, numbytes 3, offset 100, numbytes 4. The order
  // matters, because each numbytes belongs to the offset just before it.
  for (int i = 0; std::getline(in, number, ','); ++i) {
    out += paxRecord(i % 2 == 0 ? "GNU.sparse.offset" : "GNU.sparse.numbytes", number);
  }
  return out;
}

// The archive is first read in a single piece, and that reading is checked for the names it must
// contain. Every other chunk size is then compared with it event by event, so a mistake at a chunk
// boundary shows up as a difference even where no expected text was written out by hand.
TEST(TarReaderRealArchives, EveryChunkSizeReadsTheSame) {
  // Checked once for the whole table, so no packer's rows end the others'.
  KITBAG_NEED_PROGRAMS(missingPrograms(packers()));
  for (const Packer& packer : packers()) {
    SCOPED_TRACE(packer.label);
    TempDir tmp;
    const std::string src = tmp / "src";
    std::filesystem::create_directories(src);
    makeSampleTree(src, packer.names, false);
    ASSERT_EQ(pack(packer, src, tmp / "a.tar"), 0);
    const std::string archive = readFile(tmp / "a.tar");

    // The reference reading: with a chunk as large as the archive, no header or record is split
    // between two writes.
    const Reading whole = readAll(archive, archive.size());
    // An assertion and not an expectation, since the later comparisons mean nothing against a
    // failed reference. The streamed text is evaluated only when the assertion fails, which is
    // exactly when failure holds a value to dereference.
    ASSERT_FALSE(whole.failure) << whole.failure->error.text();
    EXPECT_TRUE(whole.ended);
    // Long, prefixed and non-ASCII names arrive whole, whichever mechanism carried them.
    auto has = [&](const std::string& suffix) {
      // Names are matched by their ending, so whatever leading directories a packer stores in
      // front of them do not matter.
      return std::any_of(whole.names.begin(), whole.names.end(),
                         [&](const std::string& n) { return n.ends_with(suffix); });
    };
    EXPECT_TRUE(has("目录/文件-ü.txt"));
    EXPECT_TRUE(has("dir/sub/secret"));
    if (packer.names != Names::kShort) {
      // This path has 187 bytes, more than the 100 of the header's name field. It can still be
      // split at the second slash into a prefix of 92 bytes and a name of 94, which fits the ustar
      // prefix field of 155.
      EXPECT_TRUE(has("p/" + std::string(90, 'c') + "/" + std::string(90, 'd') + ".txt"));
    }
    if (packer.names == Names::kAny) {
      // Here the last component alone has 114 bytes, so no split at a slash makes it fit the
      // 100-byte name field. It needs a GNU long name or a pax path, hence the narrower condition.
      EXPECT_TRUE(has("long/" + std::string(120, 'a') + "/" + std::string(110, 'b') + ".txt"));
      // The recorder keeps link targets in the event text alone, so the long target is looked for
      // there and not in names.
      const bool longText =
          std::any_of(whole.events.begin(), whole.events.end(), [](const std::string& e) {
            return e.find(
                       "x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/x/"
                       "x/x/x/x/x/x/x/x/x/x/x/x/target") != std::string::npos;
          });
      EXPECT_TRUE(longText);
    }
    // 512 hands over whole blocks. 511 and 513 shift the chunk boundary by one byte per block, so
    // it wanders through different positions inside headers, content and padding. 1 splits
    // everything that can be split, and 65536 puts many blocks into one write.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{511}, std::size_t{512}, std::size_t{513},
                              std::size_t{65536}}) {
      SCOPED_TRACE(chunk);
      const Reading r = readAll(archive, chunk);
      EXPECT_FALSE(r.failure);
      EXPECT_TRUE(r.ended);
      // The end events carry length and hash, so this compares the content as well as the headers,
      // without keeping every file's bytes.
      EXPECT_EQ(r.events, whole.events);
    }
  }
}

// The old GNU format puts the sparse map into the header and into extension blocks behind it, not
// into pax records. Such an entry is reported under its raw type, and the test checks that the
// entry behind it is still found where it really begins.
TEST(TarReaderRealArchives, OldGnuSparseEntriesAreSkippedWhole) {
  KITBAG_NEED_PROGRAMS(missingPrograms({"tar"}));
  TempDir tmp;
  const std::string src = tmp / "src";
  std::filesystem::create_directories(src);
  // Ten data islands: more than the four a header holds, so extension blocks follow it.
  {
    UniqueFd fd(::open((src + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644));
    for (int i = 0; i < 10; ++i) {
      // The islands lie 1 MiB apart, from offset 0 to 9 MiB, and nothing is written between them,
      // which leaves the holes that tar's --sparse option looks for. Each write must take all 6
      // bytes.
      ASSERT_EQ(::pwrite(fd.get(), "island", 6, static_cast<off_t>(i) * 1024 * 1024), 6);
    }
  }
  writeFile(src + "/after", "after the sparse file\n");
  // The members are named in this order so that "after" follows the sparse file. It is the probe:
  // an extension block miscounted as content or as a header would shift every block behind it.
  ASSERT_EQ(run({"tar", "--format=gnu", "--sparse", "-cf", tmp / "s.tar", "sparse", "after"}, src),
            0);
  const std::string archive = readFile(tmp / "s.tar");
  for (std::size_t chunk : {std::size_t{1}, std::size_t{512}, archive.size()}) {
    const Reading r = readAll(archive, chunk);
    ASSERT_FALSE(r.failure) << r.failure->error.text();
    ASSERT_EQ(r.names, (std::vector<std::string>{"sparse", "after"}));
    // 83 is the character code of 'S', the type flag of an old GNU sparse file. The first event is
    // the sparse entry's, since it was packed first.
    EXPECT_NE(r.events.front().find("type 83"), std::string::npos) << r.events.front();
    // "after the sparse file\n" is 22 bytes long, and lastContent belongs to the last entry, so
    // this shows that the second entry's own data arrived.
    EXPECT_EQ(r.lastContent.substr(r.lastContent.size() - 22), "after the sparse file\n");
  }
}

// In pax archives a sparse file's header may carry a substitute name, with the real one in a
// record. The visitor must see the real name and the expanded size, and the ordinary entry behind
// the data must be read as usual.
TEST(TarReaderRealArchives, PaxSparseFilesArriveUnderTheirRealNameAtTheirOffsets) {
  // Checked once for the whole table, so no packer's rows end the others'.
  KITBAG_NEED_PROGRAMS(missingPrograms(sparsePackers()));
  for (const Packer& packer : sparsePackers()) {
    SCOPED_TRACE(packer.label);
    TempDir tmp;
    const std::string src = tmp / "src";
    std::filesystem::create_directories(src + "/dir");
    // A leading hole, then 150 islands: enough for a map of several blocks in 1.0.
    std::vector<std::pair<std::int64_t, std::string>> islands;
    // Island i starts at (i + 1) * 65536, so the first 65536 bytes are a hole. The last island
    // starts at 150 * 65536 in a file of 160 * 65536 bytes, so the file ends in a hole too, and
    // the real size cannot be derived from the end of the last data.
    for (int i = 0; i < 150; ++i)
      islands.emplace_back((i + 1) * 65536, "island " + std::to_string(i));
    makeSparseFile(src + "/dir/sparse", 160 * 65536, islands);
    writeFile(src + "/after", "after the sparse file\n");
    ASSERT_EQ(pack(packer, src, tmp / "s.tar", {"dir/sparse", "after"}), 0);
    const std::string archive = readFile(tmp / "s.tar");
    for (std::size_t chunk : {std::size_t{1}, std::size_t{512}, archive.size()}) {
      SCOPED_TRACE(chunk);
      const Reading r = readAll(archive, chunk);
      ASSERT_FALSE(r.failure) << r.failure->error.text();
      EXPECT_TRUE(r.ended);
      ASSERT_EQ(r.names, (std::vector<std::string>{"dir/sparse", "after"}));
      // The expanded size is 160 * 65536 = 10485760 bytes. The search text begins with a space and
      // the word "sparse", so it cannot match the entry's size field, which counts the stored
      // data.
      EXPECT_NE(r.events.front().find(" sparse " + std::to_string(160 * 65536)), std::string::npos)
          << r.events.front();
      EXPECT_EQ(r.lastContent, "after the sparse file\n");
    }
  }
}

// The same file is described in each form of the pax sparse format, and all of them must give the
// same entry and the same pieces. The visitor is a local one because the offsets matter here, and
// the recorder's events do not contain them.
TEST(TarReader, SparseContentComesAtItsOffsets) {
  class Pieces final : public TarVisitor {
   public:
    Status OnEntry(const TarEntry& e) override {
      entries.push_back(e);
      pieces.clear();
      return std::nullopt;
    }
    Status OnContent(std::int64_t offset, std::span<const std::uint8_t> bytes) override {
      // A piece that starts where the previous one ended is joined to it, which removes the effect
      // of the chunk size. With chunks of one byte, "abc" arrives at 5, 6 and 7 and becomes one
      // piece at 5. The next byte comes at 100, not 8, so it opens a new piece.
      if (!pieces.empty() &&
          pieces.back().first + static_cast<std::int64_t>(pieces.back().second.size()) == offset) {
        pieces.back().second.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      } else {
        pieces.emplace_back(offset,
                            std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      }
      return std::nullopt;
    }
    Status OnEntryEnd() override { return std::nullopt; }
    std::vector<TarEntry> entries;
    std::vector<std::pair<std::int64_t, std::string>> pieces;
  };
  using Pieces_ = std::vector<std::pair<std::int64_t, std::string>>;
  // The maps with four chunks also list an empty one at 0 and another at 1000, the end of the
  // file. Both are valid but hold no bytes, so no piece may appear for them.
  const Pieces_ want = {{5, "abc"}, {100, "defg"}};
  const std::string data = "abcdefg";
  struct Case {
    std::string label;
    std::string archive;
  };
  // The chunk sizes 0 + 3 + 4 + 0 add up to the seven bytes of data. The last case drops the empty
  // chunks and writes its numbers with leading zeros: "002" announces two chunks, then come 5 and
  // 3, 100 and 4.
  const std::vector<Case> cases = {
      {"0.0", paxEntry(sparse0("0.0", 1000, "0,0,5,3,100,4,1000,0", 4), "s", data)},
      {"0.1", paxEntry(sparse0("0.1", 1000, "0,0,5,3,100,4,1000,0", 4), "s", data)},
      {"1.0", paxEntry(sparse10("s", 1000), "GNUSparseFile.0/s",
                       mapBlocks("4\n0\n0\n5\n3\n100\n4\n1000\n0\n") + data)},
      {"1.0 with leading zeros", paxEntry(sparse10("s", 1000), "GNUSparseFile.0/s",
                                          mapBlocks("002\n005\n0003\n00100\n04\n") + data)},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{4096}}) {
      SCOPED_TRACE(c.label + " / chunk " + std::to_string(chunk));
      Pieces visitor;
      TarReader reader(visitor);
      MemorySource source(bytesOf(c.archive + endMarker()), chunk);
      // A Status holds an error when something failed, so false means the push went well. The
      // reader needs no finish here, since the end marker already ended the archive.
      ASSERT_FALSE(source.PushTo(reader));
      ASSERT_FALSE(reader.failure()) << reader.failure()->error.text();
      ASSERT_EQ(visitor.entries.size(), 1u);
      EXPECT_EQ(visitor.entries[0].name, "s");
      // The size counts the seven content bytes alone. In the 1.0 cases the entry stores 512 + 7 =
      // 519 bytes, and the map's block must have been taken off before the entry is reported.
      EXPECT_EQ(visitor.entries[0].size, 7);
      EXPECT_EQ(visitor.entries[0].sparseSize, 1000);
      EXPECT_EQ(visitor.pieces, want);
    }
  }
}

// A reader that asked for more after the marker would swallow bytes that belong to whatever
// follows the archive, so the test also limits how much of the source is consumed.
TEST(TarReader, StopsAtTheEndMarkerWithoutReadingFurther) {
  const std::string archive = rawTar({.name = "a", .content = "x"}) + endMarker();
  // The tail is not a valid header: taken as one, it would fail its checksum. The absence of a
  // failure therefore shows that no block behind the marker was interpreted.
  std::string withTail = archive + std::string(100000, 'G');
  for (std::size_t chunk : {std::size_t{1}, std::size_t{512}, std::size_t{4096}}) {
    const Reading r = readAll(withTail, chunk);
    EXPECT_TRUE(r.ended);
    EXPECT_FALSE(r.failure);
    // At most the chunk holding the marker's last byte was taken.
    EXPECT_LE(r.consumed, archive.size() + chunk - 1);
  }
}

// The first zero block between entries ends the archive, whatever comes behind it. Each case
// appends something that would give another entry or a failure if the reader looked for a second
// zero block.
TEST(TarReader, ALoneZeroBlockEndsTheArchive) {
  const std::string entry = rawTar({.name = "a", .content = "x"});
  // As some Java build tools end their archives: one zero block, then 511 zeros and a newline.
  const std::string javaTail = std::string(511, '\0') + "\n";
  struct Case {
    std::string label, after;
  };
  // The "header" case is the strictest one: "b" is a valid entry, so reading on would not fail but
  // would add a name. The last two cases end the input early, and the archive is complete all the
  // same, because the zero block has already been seen.
  const std::vector<Case> cases = {
      {"a block that is not all zeros", javaTail},
      {"a header", rawTar({.name = "b", .content = "y"})},
      {"garbage", std::string(2048, 'G')},
      {"part of a block", std::string(100, '\0')},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{512}, std::size_t{4096}}) {
      SCOPED_TRACE(c.label + " / chunk " + std::to_string(chunk));
      // The length that counts for the limit on consumed bytes is that of the entry plus the
      // single zero block. c.after is left out, since none of it may be needed.
      const std::string archive = entry + std::string(512, '\0');
      const Reading r = readAll(archive + c.after, chunk);
      ASSERT_FALSE(r.failure) << r.failure->error.text();
      EXPECT_TRUE(r.ended);
      EXPECT_EQ(r.names, std::vector<std::string>{"a"});
      // Nothing after the zero block is read beyond the chunk that holds its last byte.
      EXPECT_LE(r.consumed, archive.size() + chunk - 1);
    }
  }
}

TEST(TarReader, SparseDataBeyondTheMapIsSkipped) {
  // The map's chunks hold 4099 bytes and the data area 4100: the surplus byte is not part of
  // the file, and the entry after it is read.
  const std::string data = std::string(4099, 'd') + "S";
  // The end of an entry holding exactly the chunks' bytes.
  const std::string plainEnd =
      readAll(rawTar({.name = "p", .content = data.substr(0, 4099)}) + endMarker(), 512).events[1];
  struct Case {
    std::string label, archive;
  };
  // Every map describes one chunk of 4099 bytes at offset 100, while the entry's size says 4100.
  // The surplus byte has to be skipped together with the 508 bytes that pad 4100 to a whole block;
  // otherwise the header of "next" would be read one byte off.
  const std::vector<Case> cases = {
      {"0.1", paxEntry(sparse0("0.1", 10000, "100,4099", 1), "s", data)},
      {"0.0", paxEntry(sparse0("0.0", 10000, "100,4099", 1), "s", data)},
      {"1.0", paxEntry(sparse10("s", 10000), "s", mapBlocks("1\n100\n4099\n") + data)},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{1000}, std::size_t{1 << 16}}) {
      SCOPED_TRACE(c.label + " / chunk " + std::to_string(chunk));
      const Reading r =
          readAll(c.archive + rawTar({.name = "next", .content = "n"}) + endMarker(), chunk);
      ASSERT_FALSE(r.failure) << r.failure->error.text();
      EXPECT_EQ(r.names, (std::vector<std::string>{"s", "next"}));
      EXPECT_EQ(r.lastContent, "n");
      // Two entries with an entry event and an end event each. The sparse one comes first, so
      // events[0] and events[1] are its own.
      ASSERT_EQ(r.events.size(), 4u);
      // The entry reports the size of its data area, 4100, with the surplus byte included, and
      // next to it the expanded size of 10000. What was delivered shows in the end event that is
      // compared next.
      EXPECT_EQ(r.events[0], "entry \"s\" link \"\" type 48 mode 420 size 4100 sparse 10000");
      // Had the surplus 'S' been delivered, the count would be 4100 and the hash a different one,
      // so one comparison with the plain file's end event covers both.
      EXPECT_EQ(r.events[1], plainEnd);
    }
  }
}

TEST(TarReader, PaxHeadersOfAnySizeAreReadAsAStream) {
  // A record of several MB (a large xattr or ACL) is passed over; the records kitbag applies
  // around it still count.
  const std::string big(3 << 20, 'v');
  // The records to be applied stand on both sides of the big one. If the big value were skipped by
  // the wrong length, linkpath and size would not be found where they begin.
  const std::string records = paxRecord("path", "before") +
                              paxRecord("SCHILY.xattr.user.big", big) +
                              paxRecord("linkpath", "target") + paxRecord("size", "3");
  // The first entry is a symbolic link, which carries no data, so the pax size of 3 must not make
  // the reader take three bytes of what follows as content. The entry "f" then shows that neither
  // the path nor the link target is carried over to a later entry.
  const std::string archive = rawTar({.name = "x", .type = 'x', .content = records}) +
                              rawTar({.name = "short", .type = '2', .content = ""}) +
                              rawTar({.name = "f", .content = "abc"}) + endMarker();
  // Seven bytes cut keys, lengths and values at odd places. The larger sizes let one write cover
  // several records or a long stretch of the big value.
  for (std::size_t chunk : {std::size_t{7}, std::size_t{4096}, std::size_t{1 << 20}}) {
    SCOPED_TRACE(chunk);
    const Reading r = readAll(archive, chunk);
    ASSERT_FALSE(r.failure) << r.failure->error.text();
    EXPECT_EQ(r.names, (std::vector<std::string>{"before", "f"}));
    EXPECT_EQ(r.events.front(), "entry \"before\" link \"target\" type 50 mode 420 size 0");
    EXPECT_EQ(r.lastContent, "abc");
  }
}

TEST(TarReader, NumbersAsRealWritersWriteThem) {
  // A pax record whose length field has leading zeros too.
  const std::string record = " path=leading-zeros\n";
  // The length at the front of a pax record counts the whole record, its own digits included. The
  // rest is 20 bytes long and the number is to have 25 digits, so it must say 45.
  std::string length = std::to_string(25 + record.size());
  // "45" is filled up with 23 zeros. The width must be exactly the 25 assumed in the sum above, or
  // the record would state a wrong length and be malformed.
  length.insert(0, 25 - length.size(), '0');
  struct Case {
    std::string label;
    std::string archive;
    std::string wantFirstEvent;
  };
  // In the expected events 48, 53 and 50 are the codes of the type flags '0', '5' and '2'; mode
  // 420 is octal 0644 and 493 is 0755. The raw fields fill their whole width, 12 bytes for a size
  // and 8 for a mode, so the parser meets the exact bytes, terminators included or missing.
  const std::vector<Case> cases = {
      {"octal size after spaces, a space after it",
       rawTar({.name = "f", .content = "hello", .sizeRaw = "          5 "}),
       "entry \"f\" link \"\" type 48 mode 420 size 5"},
      // Digits after a leading NUL are not read: the field is empty, as other readers take it.
      {"size beginning with NUL",
       rawTar({.name = "f", .sizeRaw = std::string(7, '\0') + "0016" + '\0'}),
       "entry \"f\" link \"\" type 48 mode 420 size 0"},
      {"size of NULs only", rawTar({.name = "f", .sizeRaw = std::string(12, '\0')}),
       "entry \"f\" link \"\" type 48 mode 420 size 0"},
      {"mode beginning with NUL", rawTar({.name = "f", .modeRaw = std::string(2, '\0') + "000755"}),
       "entry \"f\" link \"\" type 48 mode 0 size 0"},
      {"octal size filling its width without a terminator",
       rawTar({.name = "f", .content = "hello", .sizeRaw = "000000000005"}),
       "entry \"f\" link \"\" type 48 mode 420 size 5"},
      {"mode ending in a space and a NUL",
       rawTar({.name = "f", .modeRaw = std::string("000755 \0", 8)}),
       "entry \"f\" link \"\" type 48 mode 493 size 0"},
      {"mode filling its width", rawTar({.name = "f", .modeRaw = "00000755"}),
       "entry \"f\" link \"\" type 48 mode 493 size 0"},
      {"base-256 size", rawTar({.name = "f", .content = "hello", .base256Size = true}),
       "entry \"f\" link \"\" type 48 mode 420 size 5"},
      {"pax size of 24 digits",
       rawTar(
           {.name = "x", .type = 'x', .content = paxRecord("size", "000000000000000000000999")}) +
           rawTar({.name = "f", .content = std::string(999, 'z'), .sizeField = 0}),
       "entry \"f\" link \"\" type 48 mode 420 size 999"},
      {"pax record length with leading zeros",
       rawTar({.name = "x", .type = 'x', .content = length + record}) + rawTar({.name = "f"}),
       "entry \"leading-zeros\" link \"\" type 48 mode 420 size 0"},
      {"pax size at the 63-bit limit on a header-only entry",
       rawTar({.name = "x", .type = 'x', .content = paxRecord("size", "9223372036854775807")}) +
           rawTar({.name = "d/", .type = '5'}),
       "entry \"d/\" link \"\" type 53 mode 420 size 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Five does not divide 512, so headers have to be pieced together from several writes. The end
    // marker is appended here for all cases, and ended below then shows that the content length
    // was right too.
    const Reading r = readAll(c.archive + endMarker(), 5);
    ASSERT_FALSE(r.failure) << r.failure->error.text();
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.front(), c.wantFirstEvent);
    EXPECT_TRUE(r.ended);
  }
}

// Several sources can name an entry, link it and give its size. Each case sets two or more of them
// against each other, or one against the plain header, and states which one the visitor must see.
TEST(TarReader, FoldsFormatsIntoEntries) {
  // 300 and 200 bytes are beyond the 100-byte name and link fields, so these texts can arrive
  // whole only through a GNU long name or link, or a pax record.
  const std::string longName(300, 'n');
  const std::string longLink(200, 'l');
  struct Case {
    std::string label;
    std::string archive;
    std::string wantFirstEvent;
  };
  // The GNU long name ends in a NUL and the long link does not; both must come out without one.
  // With repeated pax headers the first one's linkpath is lost along with its path, so the link is
  // empty. In the case with a sparse name, the 512-byte map block is not counted, which leaves a
  // size of 3.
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
      {"a sparse file's real name over the pax path and the header name",
       paxEntry(paxRecord("path", "from-pax") + sparse10("real", 3), "GNUSparseFile.0/real",
                mapBlocks("1\n0\n3\n") + "abc"),
       "entry \"real\" link \"\" type 48 mode 420 size 3 sparse 3"},
      {"the pax path without a sparse name",
       paxEntry(paxRecord("path", "from-pax") + sparse0("0.0", 3, "0,3", 1), "header", "abc"),
       "entry \"from-pax\" link \"\" type 48 mode 420 size 3 sparse 3"},
      {"the header name otherwise", paxEntry(sparse0("0.0", 9, "0,3", 1), "header", "abc"),
       "entry \"header\" link \"\" type 48 mode 420 size 3 sparse 9"},
      {"sparse records on an entry that is not a regular file are ignored",
       rawTar({.name = "x", .type = 'x', .content = sparse0("0.1", 9, "0,3", 1)}) +
           rawTar({.name = "l", .type = '2', .linkname = "t"}),
       "entry \"l\" link \"t\" type 50 mode 420 size 0"},
      {"base-256 size", rawTar({.name = "b", .content = "hello", .base256Size = true}),
       "entry \"b\" link \"\" type 48 mode 420 size 5"},
      {"header-only type carries no data whatever its size field",
       rawTar({.name = "l", .type = '2', .linkname = "t", .sizeField = 1024}) +
           rawTar({.name = "next"}),
       "entry \"l\" link \"t\" type 50 mode 420 size 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Reading r = readAll(c.archive + endMarker(), 7);
    ASSERT_FALSE(r.failure) << r.failure->error.text();
    ASSERT_FALSE(r.events.empty());
    // Just the first event is compared. What comes behind the first entry is covered by the checks
    // that the reading ended without a failure, which would not hold if a wrong size had put the
    // next header out of step.
    EXPECT_EQ(r.events.front(), c.wantFirstEvent);
    EXPECT_TRUE(r.ended);
  }
}

// FoldsFormatsIntoEntries looks at the global header's own event; this one looks at the entry
// behind it. The header's path record says "glob", and neither that name nor the record's bytes
// may reach "after".
TEST(TarReader, GlobalHeaderIsFollowedByTheNextEntryUnchanged) {
  const Reading r =
      readAll(rawTar({.name = "g", .type = 'g', .content = paxRecord("path", "glob")}) +
                  rawTar({.name = "after", .content = "1234"}) + endMarker(),
              3);
  ASSERT_FALSE(r.failure);
  // The global header counts as an entry of its own, so there are two names and the file's is the
  // second.
  ASSERT_EQ(r.names.size(), 2u);
  EXPECT_EQ(r.names[1], "after");
  EXPECT_EQ(r.lastContent, "1234");
}

TEST(TarReader, PaxSizeOverridesAZeroSizeField) {
  // The 600 content bytes must be consumed as content, not parsed as a header.
  const std::string content(600, 'z');
  // The header field says 0 and the pax record 600. If the field won, the first block of 'z' would
  // be taken for a header and fail its checksum. With 600, the content is followed by 424 bytes of
  // padding, and "g" is found behind them.
  const Reading r =
      readAll(rawTar({.name = "x", .type = 'x', .content = paxRecord("size", "600")}) +
                  rawTar({.name = "f", .content = content, .sizeField = 0}) +
                  rawTar({.name = "g", .content = "g"}) + endMarker(),
              100);
  ASSERT_FALSE(r.failure) << r.failure->error.text();
  ASSERT_EQ(r.names, (std::vector<std::string>{"f", "g"}));
}

// Each archive breaks one rule, and a part of the error text identifies which, so a case cannot
// pass because some other check happened to fail first. Most cases have no end marker, since the
// reader should fail before it would need one.
TEST(TarReader, MalformedInputFails) {
  // One byte more than the limit. The case with sparse records splits an excess over two values:
  // the name has 99 bytes less than the limit and the size record 200 digits, so each is allowed
  // alone and just their sum goes over.
  const std::string big(TarReader::kMaxSpecialSize + 1, 'a');
  struct Case {
    std::string label;
    std::string archive;
    std::string wantReason;
    bool inContent = false;
  };
  // Some numbers are chosen with care. The comment record is exactly 512 bytes long, so its header
  // claims 5000 and the stream ends after one whole block. A size field of twelve 0xff bytes is
  // the base-256 form of -1. 9223372036854775808 is one more than the largest 63-bit number, whose
  // acceptance NumbersAsRealWritersWriteThem checks.
  const std::vector<Case> cases = {
      {"bad checksum", rawTar({.name = "a", .badChecksum = true}), "checksum"},
      {"garbage", std::string(2048, 'G'), "checksum"},
      {"pax path beyond the limit",
       rawTar({.name = "x", .type = 'x', .content = paxRecord("path", big)}), "exceeds"},
      {"pax sparse records beyond the limit together",
       rawTar({.name = "x",
               .type = 'x',
               .content = paxRecord("GNU.sparse.name", big.substr(100)) +
                          paxRecord("GNU.sparse.size", std::string(200, '1'))}),
       "exceeds"},
      {"pax length of endless digits", rawTar({.name = "x", .type = 'x', .content = big}),
       "malformed pax"},
      {"pax header claiming more than the stream holds",
       rawTar({.name = "x",
               .type = 'x',
               .content = paxRecord("comment", std::string(499, 'c')),
               .sizeField = 5000}),
       "unexpected EOF"},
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
      {"stream cut inside a header", rawTar({.name = "a"}).substr(0, 300), "unexpected EOF"},
      {"stream cut inside pax content",
       rawTar({.name = "x", .type = 'x', .content = paxRecord("path", std::string(700, 'p'))})
           .substr(0, 900),
       "unexpected EOF"},
      {"stream cut inside file content",
       rawTar({.name = "a", .content = std::string(2000, 'c')}).substr(0, 1500), "unexpected EOF",
       true},
      {"base-256 negative size",
       rawTar({.name = "n", .sizeRaw = std::string(12, static_cast<char>(0xff))}),
       "invalid tar header"},
      {"pax size beyond 63 bits",
       rawTar({.name = "x", .type = 'x', .content = paxRecord("size", "9223372036854775808")}),
       "malformed pax size"},
      // An extended header promises the entry it describes.
      {"stream cut right after a pax header",
       rawTar({.name = "x", .type = 'x', .content = paxRecord("path", "p")}), "unexpected EOF"},
      {"stream cut after a pax header's records, before their padding",
       rawTar({.name = "x", .type = 'x', .content = paxRecord("path", "p")}).substr(0, 512 + 10),
       "unexpected EOF"},
      {"stream cut right after a GNU long name",
       rawTar({.name = "L", .type = 'L', .content = std::string(200, 'n'), .magic = "gnu"}),
       "unexpected EOF"},
      {"stream cut right after a GNU long link",
       rawTar({.name = "K", .type = 'K', .content = std::string(200, 'k'), .magic = "gnu"}),
       "unexpected EOF"},
      {"stream cut after two extended headers",
       rawTar({.name = "L", .type = 'L', .content = "long", .magic = "gnu"}) +
           rawTar({.name = "x", .type = 'x', .content = paxRecord("mtime", "1")}),
       "unexpected EOF"},
      {"end marker right after a pax header",
       rawTar({.name = "x", .type = 'x', .content = paxRecord("path", "p")}) + endMarker(),
       "end of archive right after an extended header"},
      {"one zero block right after a GNU long name",
       rawTar({.name = "L", .type = 'L', .content = "long", .magic = "gnu"}) +
           std::string(512, '\0'),
       "end of archive right after an extended header"},
      // Malformed sparse maps, in each of their forms.
      {"0.1 map not numbers", paxEntry(sparse0("0.1", 100, "0,abc", 1), "s", "abc"),
       "malformed GNU.sparse.map record"},
      {"0.1 map with an odd count", paxEntry(sparse0("0.1", 100, "0,3,50", 2), "s", "abc"),
       "malformed GNU.sparse.map record"},
      {"0.1 map with an empty number", paxEntry(sparse0("0.1", 100, "0,,5,3", 2), "s", "abc"),
       "malformed GNU.sparse.map record"},
      {"0.1 map going backwards", paxEntry(sparse0("0.1", 100, "50,2,10,1", 2), "s", "abc"),
       "goes back"},
      {"0.1 chunks overlapping", paxEntry(sparse0("0.1", 100, "10,5,12,1", 2), "s", "abcdef"),
       "overlaps"},
      {"0.1 chunk beyond the real size", paxEntry(sparse0("0.1", 100, "98,3", 1), "s", "abc"),
       "runs past the real size"},
      {"0.1 chunk whose end overflows",
       paxEntry(sparse0("0.1", 100, "9223372036854775807,3", 1), "s", "abc"),
       "runs past the real size"},
      {"0.1 chunks holding more than the data", paxEntry(sparse0("0.1", 100, "0,4", 1), "s", "abc"),
       "the chunks hold 4 bytes but the entry has 3"},
      {"0.1 numblocks not counting the chunks", paxEntry(sparse0("0.1", 100, "0,3", 2), "s", "abc"),
       "numblocks"},
      {"0.0 numbytes before its offset",
       paxEntry(paxRecord("GNU.sparse.size", "100") + paxRecord("GNU.sparse.numblocks", "1") +
                    paxRecord("GNU.sparse.numbytes", "3") + paxRecord("GNU.sparse.offset", "0"),
                "s", "abc"),
       "numbytes without its offset"},
      {"0.0 two offsets in a row",
       paxEntry(paxRecord("GNU.sparse.size", "100") + paxRecord("GNU.sparse.numblocks", "1") +
                    paxRecord("GNU.sparse.offset", "0") + paxRecord("GNU.sparse.offset", "5") +
                    paxRecord("GNU.sparse.numbytes", "3"),
                "s", "abc"),
       "offset without the numbytes"},
      {"0.0 last offset without its numbytes",
       paxEntry(paxRecord("GNU.sparse.size", "100") + paxRecord("GNU.sparse.numblocks", "1") +
                    paxRecord("GNU.sparse.offset", "0"),
                "s", "abc"),
       "offset without its numbytes"},
      {"0.0 offset not a number",
       paxEntry(paxRecord("GNU.sparse.size", "100") + paxRecord("GNU.sparse.offset", "-1"), "s",
                "abc"),
       "malformed GNU.sparse.offset record"},
      {"sparse records without a real size",
       paxEntry(paxRecord("GNU.sparse.numblocks", "1") + paxRecord("GNU.sparse.map", "0,3"), "s",
                "abc"),
       "no real size"},
      {"an unknown sparse version",
       paxEntry(paxRecord("GNU.sparse.major", "2") + paxRecord("GNU.sparse.minor", "0") +
                    paxRecord("GNU.sparse.realsize", "3"),
                "s", mapBlocks("1\n0\n3\n") + "abc"),
       "unsupported GNU sparse format 2.0"},
      {"1.0 map not numbers", paxEntry(sparse10("s", 100), "s", mapBlocks("1\n0x\n3\n") + "abc"),
       "not a decimal number"},
      {"1.0 map with an empty line",
       paxEntry(sparse10("s", 100), "s", mapBlocks("1\n\n3\n") + "abc"), "an empty line"},
      {"1.0 map shorter than its count",
       paxEntry(sparse10("s", 100), "s", mapBlocks("2\n0\n3\n") + "abc"), "not a decimal number"},
      {"1.0 map number beyond 63 bits",
       paxEntry(sparse10("s", 100), "s", mapBlocks("1\n9223372036854775808\n3\n") + "abc"),
       "beyond 63 bits"},
      {"1.0 chunks going backwards",
       paxEntry(sparse10("s", 100), "s", mapBlocks("2\n50\n1\n10\n2\n") + "abc"), "goes back"},
      {"1.0 chunk beyond the real size",
       paxEntry(sparse10("s", 100), "s", mapBlocks("1\n99\n3\n") + "abc"),
       "runs past the real size"},
      {"1.0 chunks holding more than the data",
       paxEntry(sparse10("s", 100), "s", mapBlocks("1\n0\n4\n") + "abc"),
       "the chunks hold 4 bytes"},
      {"1.0 map larger than the entry",
       paxEntry(sparse10("s", 100), "s", "1\n0\n3\n") + endMarker(), "runs past the entry's data"},
      {"1.0 map running on past the entry's blocks",
       paxEntry(sparse10("s", 100), "s", std::string(512, '0')) + endMarker(),
       "runs past the entry's data"},
      {"1.0 map over the limit",
       paxEntry(sparse10("s", 0), "s",
                [] {
                  // The count announces far more chunks than the text supplies, and each "0\n0\n"
                  // is a valid empty chunk that fits even a file of size 0. Nothing in the map
                  // itself is wrong, so the limit on held bytes is what must stop the reading.
                  std::string map = "99999999\n";
                  while (map.size() <= TarReader::kMaxSpecialSize) map += "0\n0\n";
                  return map;
                }()),
       "sparse map exceeds the limit"},
      {"1.0 map cut short by the end of the stream",
       paxEntry(sparse10("s", 100), "s", std::string(2048, '0')).substr(0, 512 * 3 + 512),
       "unexpected EOF"},
  };
  for (const Case& c : cases) {
    // The failure must not depend on how the bytes arrive: a check that needs a whole number or
    // record has to work when that comes byte by byte as well as in one piece.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{512}, std::size_t{1} << 21}) {
      SCOPED_TRACE(c.label + " / chunk " + std::to_string(chunk));
      const Reading r = readAll(c.archive, chunk);
      ASSERT_TRUE(r.failure);
      EXPECT_FALSE(r.ended);
      EXPECT_FALSE(r.failure->fromVisitor);
      // True just for the stream cut inside a file's data. A cut within a pax header or a 1.0
      // sparse map counts as a failure in a header, since the entry has not yet been reported to
      // the visitor at that point.
      EXPECT_EQ(r.failure->inContent, c.inContent);
      EXPECT_NE(r.failure->error.text().find(c.wantReason), std::string::npos)
          << r.failure->error.text();
    }
  }
}

// An archive without its marker is accepted if the input stops where no more entry data is owed.
// Padding carries no information, so missing padding does not make an archive incomplete, whereas
// MalformedInputFails shows that missing content does.
TEST(TarReader, CompletenessWithoutTheEndMarker) {
  const std::string entry = rawTar({.name = "a", .content = "abc"});
  struct Case {
    std::string label;
    std::string archive;
  };
  // The entry is a 512-byte header, 3 bytes of content and 509 of padding. Cutting at 612 leaves
  // 97 bytes of the padding, and cutting at 515 leaves none. In both cases all the content has
  // been delivered and the reader is already waiting for the next header.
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

// The same bytes without an error count as a complete archive in the test above. finish looks at
// the cut before it considers completeness, because an interrupted transfer may have lost further
// entries that nothing in the received bytes announces.
TEST(TarReader, ACutTransferIsAFailureEvenBetweenEntries) {
  const Reading r = readAll(rawTar({.name = "a", .content = "abc"}), 64, Error("connection reset"));
  ASSERT_TRUE(r.failure);
  // The transfer's own error is reported and not the general "unexpected EOF", so the user learns
  // the cause.
  EXPECT_EQ(r.failure->error.text(), "connection reset");
}

// An error returned by the visitor must come back unchanged and be marked as the visitor's, so
// that a caller can tell it from a damaged archive.
TEST(TarReader, AVisitorFailureEndsReading) {
  class Refuser final : public TarVisitor {
   public:
    // The refusal comes at the first callback, before any content. The other two callbacks accept
    // everything, so the reported error can come from nowhere else.
    Status OnEntry(const TarEntry&) override { return Error("no"); }
    Status OnContent(std::int64_t, std::span<const std::uint8_t>) override { return std::nullopt; }
    Status OnEntryEnd() override { return std::nullopt; }
  } refuser;
  TarReader reader(refuser);
  const std::string archive = rawTar({.name = "a", .content = "abc"}) + endMarker();
  // The whole archive goes in with one Write, and false means that no more bytes are wanted.
  // finish is not called: the failure must be on record as soon as Write returns, with the rest of
  // the bytes left unread.
  EXPECT_FALSE(reader.Write(
      std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size())));
  ASSERT_TRUE(reader.failure());
  EXPECT_TRUE(reader.failure()->fromVisitor);
  EXPECT_EQ(reader.failure()->error.text(), "no");
}

}  // namespace
}  // namespace kitbag::tar
