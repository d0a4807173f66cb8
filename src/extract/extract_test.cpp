// Tests of extractTar: trees packed by real archivers come back as they were (modes, links,
// long and non-ASCII names, a large file), and hostile archives are refused without anything
// appearing outside the destination, with the error texts and log lines the callers rely on.
#include "extract/extract.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>

#include "core/unique_fd.h"
#include "logger/default.h"
#include "testing/fd_capture.h"
#include "testing/files.h"
#include "testing/memory_source.h"
#include "testing/packers.h"
#include "testing/programs.h"
#include "testing/raw_tar.h"
#include "testing/sample_tree.h"
#include "testing/temp_dir.h"

namespace kitbag::extract {
namespace {

namespace fs = std::filesystem;
using namespace kitbag::testing;

// The fixture pins the two process-wide settings that the expectations depend on: the umask, which
// cuts the modes of created files, and the log level, which decides whether the messages searched
// for are written. Its helpers feed an archive held in memory to extractTar and look at the result
// without following links.
class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Created modes are the entry's bits less the umask, so a mode such as 0755 in the tests holds
    // only under 022, not under whatever the shell running them has set.
    oldUmask_ = umask(022);
    // The lines the tests search for are written with Debug, so the level has to let that through.
    logger::SetLogLevel(logger::LogLevelDebug);
  }
  void TearDown() override {
    // The umask belongs to the whole process and would otherwise carry over to tests outside this
    // fixture.
    umask(oldUmask_);
    logger::SetLogLevel(logger::LogLevelInfo);
  }

  // An empty Status means success, so callers use ASSERT_FALSE for a run that must work and
  // ASSERT_TRUE for one that must fail. `chunk` sets the size of the pieces pushed to the tar
  // reader and `cut` the error the stream ends with, empty for a plain end.
  Status extract(const std::string& archive, const std::string& dest, std::size_t chunk = 4096,
                 const EntryReport& onEntry = {}, Status cut = std::nullopt) {
    MemorySource source(bytesOf(archive), chunk, cut);
    return extractTar(source, dest, onEntry);
  }

  // Extracts while capturing the log.
  std::pair<Status, std::string> extractLogged(const std::string& archive, const std::string& dest,
                                               const EntryReport& onEntry = {}) {
    // The capture has to begin before the extraction and be taken after it, as the log is read
    // from descriptor 1. The chunk size is spelled out below only because `onEntry` follows it in
    // the parameter list.
    FdCapture capture(1);
    Status st = extract(archive, dest, 4096, onEntry);
    return {st, capture.take()};
  }

  // GoogleTest builds a new fixture object for each test, so no test sees the files of another
  // one.
  TempDir tmp_;
  mode_t oldUmask_ = 0;
};

// The error_code overload does not throw: a missing path or something that is not a link gives an
// empty string, which then fails the comparison in the test.
std::string linkText(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

// lstat looks at the link itself, so a dangling symbolic link counts as existing. With stat, a
// link left behind by an archive would pass for absent.
bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The mask keeps the set-user-ID, set-group-ID and sticky bits, so one that slipped through
// extraction shows up. A failed lstat gives 07777, a value no test here expects.
unsigned permissions(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

// Everything under `root` as "path kind detail", for comparing two trees.
std::map<std::string, std::string> describe(const std::string& root) {
  // Keyed by relative path, the map comes out in the same order whatever order the file system
  // lists names in, and trees under different roots can be compared directly.
  std::map<std::string, std::string> out;
  // The iterator does not descend through links to directories by default, so such a link is
  // recorded as a link and what it points at stays out of the comparison.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    const std::string path = it->path().string();
    struct stat st {};
    lstat(path.c_str(), &st);
    if (S_ISLNK(st.st_mode)) {
      out[rel] = "link " + linkText(path);
    } else if (S_ISDIR(st.st_mode)) {
      // The mode is printed in decimal: a directory of mode 0755 reads "dir 493" in a failure
      // message, and a file of mode 0644 starts with "file 420".
      out[rel] = "dir " + std::to_string(st.st_mode & 0777);
    } else {
      const auto content = readFile(path);
      // The hash stands in for the content, so a mismatch prints a number and not the whole file.
      // Both trees are hashed in the same process, which is what makes the two values comparable.
      out[rel] =
          "file " + std::to_string(st.st_mode & 0777) + " " +
          std::to_string(std::hash<std::string>{}(std::string(content.begin(), content.end())));
    }
  }
  return out;
}

// Each packer's archive is unpacked and the result compared with the tree it was made from, along
// with the log and the progress calls.
TEST_F(ExtractTest, RealArchivesComeBackAsTheyWere) {
  // Checked once for the whole table, so no packer's rows end the others'.
  KITBAG_NEED_PROGRAMS(missingPrograms(packers()));
  for (const Packer& packer : packers()) {
    SCOPED_TRACE(packer.label);
    TempDir work;
    const std::string src = work / "src";
    fs::create_directories(src);
    // `created` is compared with the total extractTar logs, so it must count files and symbolic
    // links but neither directories nor the second name of the hard link.
    const int created = makeSampleTree(src, packer.names, true);
    ASSERT_EQ(pack(packer, src, work / "a.tar"), 0);

    int progressCalls = 0;
    // Starting below zero lets the first call pass with count 0. Later counts may repeat, since
    // directories and skipped entries do not raise them, but may not fall.
    int lastCount = -1;
    const EntryReport onEntry = [&](const std::string&, int count, int total) {
      ++progressCalls;
      EXPECT_EQ(total, 0);
      EXPECT_GE(count, lastCount);
      lastCount = count;
    };
    // Neither `out` nor `nested` exists yet, so the extraction has to create the destination
    // together with its parent.
    const std::string dest = work / "out/nested";
    auto [st, log] = extractLogged(readFile(work / "a.tar"), dest, onEntry);
    ASSERT_FALSE(st) << st->text();
    EXPECT_NE(log.find("解压完成，共 " + std::to_string(created) + " 个文件"), std::string::npos)
        << log;
    EXPECT_NE(log.find("跳过不支持的文件类型: "), std::string::npos);
    // Type flags are logged as decimal character codes: a hard link has the flag '1', which is 49
    // in ASCII.
    EXPECT_NE(log.find("(type: 49)"), std::string::npos);
    // The callback runs before the type is looked at, so directories and the skipped hard link are
    // reported too, and there are more calls than things counted.
    EXPECT_GT(progressCalls, created);

    // The hard link's second name is skipped; everything else matches.
    std::map<std::string, std::string> want = describe(src), got = describe(dest);
    // Which of the two names is stored as the file and which as a hard link to it depends on the
    // order the packer visits them. The one stored as a link is skipped, so it is taken out of the
    // expected tree.
    const bool hardFirst = got.count("hard") > 0;
    want.erase(hardFirst ? "dir/file.txt" : "hard");
    EXPECT_EQ(got, want);
  }
}

// The blocks allocated to a file, in bytes.
std::int64_t allocated(const std::string& path) {
  // st_blocks counts units of 512 bytes on Linux, whatever the block size of the file system,
  // hence the fixed factor.
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_blocks) * 512;
}

// GNU tar unpacks the same archive into `ref`, and that tree is the yardstick for names, modes,
// content and allocated blocks, so the test need not know how any packer encodes its holes.
TEST_F(ExtractTest, SparseFilesComeOutAsGnuTarExtractsThem) {
  KITBAG_NEED_PROGRAMS(missingPrograms({"tar"}));
  TempDir work;
  const std::string src = work / "src";
  fs::create_directories(src + "/dir");
  // A leading hole, an island with zeros inside it and one across a block boundary, a
  // trailing hole; a file ending in data; a file that is all hole.
  std::string zeros = "data" + std::string(9000, '\0') + "more data";
  // The first island is 4 + 9000 + 9 = 9013 bytes long and starts 100 bytes past 1 MiB, off any
  // block boundary. "across" lies three bytes on either side of 2 MiB. After the "x" at 3 MiB the
  // file goes on as a hole to its end, at 4 MiB + 123.
  makeSparseFile(
      src + "/dir/sparse", 4 * 1024 * 1024 + 123,
      {{1024 * 1024 + 100, zeros}, {2 * 1024 * 1024 - 3, "across"}, {3 * 1024 * 1024, "x"}});
  // "last!" is five bytes and starts five bytes before the end, so the file stops exactly where
  // its data does and has no trailing hole to restore.
  makeSparseFile(src + "/dir/ends-in-data", 2 * 1024 * 1024, {{2 * 1024 * 1024 - 5, "last!"}});
  makeSparseFile(src + "/hole-only", 3 * 1024 * 1024, {});
  writeFile(src + "/after", "after\n");
  // Only files are named, so `dir` gets no entry of its own and is created as a missing parent.
  // That is why the log must count exactly four.
  const std::vector<std::string> names = {"dir/sparse", "dir/ends-in-data", "hole-only", "after"};
  // Checked once for the whole table, so no packer's rows end the others'.
  KITBAG_NEED_PROGRAMS(missingPrograms(sparsePackers()));
  for (const Packer& packer : sparsePackers()) {
    SCOPED_TRACE(packer.label);
    TempDir out;
    ASSERT_EQ(pack(packer, src, out / "s.tar", names), 0);
    const std::string ref = out / "ref";
    fs::create_directories(ref);
    ASSERT_EQ(run({"tar", "-xf", out / "s.tar", "-C", ref}), 0);

    const std::string archive = readFile(out / "s.tar");
    // Pieces of 1000 bytes are no multiple of the 512-byte tar block, so headers and sparse maps
    // arrive split; pieces of 1 MiB bring many blocks at once.
    for (std::size_t chunk : {std::size_t{1000}, std::size_t{1} << 20}) {
      SCOPED_TRACE(chunk);
      const std::string dest = out / ("dest" + std::to_string(chunk));
      FdCapture capture(1);
      Status st = extract(archive, dest, chunk);
      const std::string log = capture.take();
      ASSERT_FALSE(st) << st->text();
      EXPECT_NE(log.find("解压完成，共 4 个文件"), std::string::npos) << log;
      // The newline marks the end of the name, so the entry must be reported under exactly the
      // name it was packed by, with nothing before or after it from the sparse format.
      EXPECT_NE(log.find("解压文件: dir/sparse\n"), std::string::npos) << log;
      std::map<std::string, std::string> want = describe(ref), got = describe(dest);
      EXPECT_EQ(got, want);
      for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readFile(dest + "/" + name), readFile(ref + "/" + name));
        // The holes stay holes: no more is allocated than where GNU tar puts the same data.
        EXPECT_LE(allocated(dest + "/" + name), allocated(ref + "/" + name));
      }
    }
  }
}

// A file of 60 GiB with 14 bytes of data shows that extraction goes by the islands: writing out
// the zeros between them would take far more space than the 1 MiB allowed here.
TEST_F(ExtractTest, ALargeSparseFileTakesOnlyItsData) {
  KITBAG_NEED_PROGRAMS(missingPrograms({"tar"}));
  constexpr std::int64_t kSize = std::int64_t{60} << 30;  // 60 GiB, a few bytes of data
  const std::string src = tmp_ / "src";
  fs::create_directories(src);
  makeSparseFile(src + "/huge", kSize, {{0, "head"}, {kSize / 2, "middle"}, {kSize - 4, "tail"}});
  // With --sparse the archive holds little more than the data, which is what lets it be read into
  // memory below.
  ASSERT_EQ(run({"tar", "--sparse", "--format=posix", "-cf", tmp_ / "h.tar", "huge"}, src), 0);
  fs::remove(src + "/huge");
  const std::string dest = tmp_ / "out";
  ASSERT_FALSE(extract(readFile(tmp_ / "h.tar"), dest));
  const std::string huge = dest + "/huge";
  // The size counts the holes, so this fails if the file ends at the last byte written to some
  // earlier island; the next check counts only the blocks in use.
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(huge)), kSize);
  EXPECT_LT(allocated(huge), 1024 * 1024) << "allocated " << allocated(huge);
  UniqueFd fd(::open(huge.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  for (const auto& [offset, text] :
       std::vector<std::pair<std::int64_t, std::string>>{{0, "head"},
                                                         {kSize / 2, "middle"},
                                                         {kSize - 4, "tail"},
                                                         {kSize / 4, std::string(6, '\0')}}) {
    // The buffer starts as 'X' so that zeros expected from the hole at a quarter of the file must
    // really come from the read.
    std::string got(text.size(), 'X');
    ASSERT_EQ(::pread(fd.get(), got.data(), got.size(), offset), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, text) << offset;
  }
  // Between the islands lies a hole, not written zeros.
  EXPECT_GE(::lseek(fd.get(), 4096, SEEK_DATA), kSize / 2 - 4096);
}

// Only the bits of 0777 are taken from an entry, then the umask is applied: 04777 becomes 0777
// and, less 022, 0755. The sticky and set-group-ID bits of the directory's 03777 go the same way,
// while 0600 has nothing for the umask to remove.
TEST_F(ExtractTest, ModesAreTheLowNineBitsUnderTheUmask) {
  const std::string archive = rawTar({.name = "suid", .content = "x", .mode = 04777}) +
                              rawTar({.name = "d", .type = '5', .mode = 03777}) +
                              rawTar({.name = "private", .content = "p", .mode = 0600}) +
                              endMarker();
  const std::string dest = tmp_ / "out";
  ASSERT_FALSE(extract(archive, dest));
  EXPECT_EQ(permissions(dest + "/suid"), 0755u);
  EXPECT_EQ(permissions(dest + "/d"), 0755u);
  EXPECT_EQ(permissions(dest + "/private"), 0600u);
}

TEST_F(ExtractTest, ExistingThingsKeepTheirModes) {
  const std::string dest = tmp_ / "out";
  fs::create_directories(dest + "/d");
  // 0700, and 0600 for the file below, differ from the 0755 both entries ask for, so a mode
  // applied to something already there would show.
  chmod((dest + "/d").c_str(), 0700);
  // The old content is longer than "new", so a file that was overwritten but not cut to length
  // would keep a tail of it.
  writeFile(dest + "/f", "old content that is longer");
  chmod((dest + "/f").c_str(), 0600);
  const std::string archive = rawTar({.name = "d/", .type = '5', .mode = 0755}) +
                              rawTar({.name = "f", .content = "new", .mode = 0755}) + endMarker();
  ASSERT_FALSE(extract(archive, dest));
  EXPECT_EQ(permissions(dest + "/d"), 0700u);
  EXPECT_EQ(permissions(dest + "/f"), 0600u);
  EXPECT_EQ(readFile(dest + "/f"), "new");
}

// The file comes first, so `a` and `a/b` are made as its missing parents, with 0777 less the
// umask. The later entry for `a/b` asks for 0700 but finds the directory there and must leave it
// alone.
TEST_F(ExtractTest, FilesBeforeTheirDirectoryEntries) {
  const std::string archive = rawTar({.name = "a/b/c.txt", .content = "c", .mode = 0644}) +
                              rawTar({.name = "a/b/", .type = '5', .mode = 0700}) + endMarker();
  const std::string dest = tmp_ / "out";
  ASSERT_FALSE(extract(archive, dest));
  EXPECT_EQ(readFile(dest + "/a/b/c.txt"), "c");
  EXPECT_EQ(permissions(dest + "/a"), 0755u);
  EXPECT_EQ(permissions(dest + "/a/b"), 0755u);  // present when its entry came: left as made
}

// A progress call carries the number of files and links finished before its entry. The directory
// adds nothing, so "d/a" still sees 0; the two files and the link then bring the count to 3, which
// "d/h" sees and, being a skipped hard link, does not raise.
TEST_F(ExtractTest, CountsFilesAndLinksOnly) {
  const std::string archive = rawTar({.name = "d/", .type = '5', .mode = 0755}) +
                              rawTar({.name = "d/a", .content = "a"}) +
                              rawTar({.name = "d/b", .content = "b"}) +
                              rawTar({.name = "d/l", .type = '2', .linkname = "a"}) +
                              rawTar({.name = "d/h", .type = '1', .linkname = "d/a"}) + endMarker();
  std::vector<std::pair<std::string, int>> calls;
  const EntryReport onEntry = [&](const std::string& name, int count, int total) {
    EXPECT_EQ(total, 0);
    calls.emplace_back(name, count);
  };
  auto [st, log] = extractLogged(archive, tmp_ / "out", onEntry);
  ASSERT_FALSE(st) << st->text();
  EXPECT_NE(log.find("解压完成，共 3 个文件"), std::string::npos) << log;
  EXPECT_NE(log.find("跳过不支持的文件类型: d/h (type: 49)"), std::string::npos) << log;
  EXPECT_NE(log.find("解压文件: d/a"), std::string::npos) << log;
  const std::vector<std::pair<std::string, int>> want = {
      {"d/", 0}, {"d/a", 0}, {"d/b", 1}, {"d/l", 2}, {"d/h", 3}};
  EXPECT_EQ(calls, want);
  EXPECT_FALSE(exists(tmp_ / "out/d/h"));
}

TEST_F(ExtractTest, SkippedTypesAreLoggedWithTheirDecimalFlag) {
  const std::string dest = tmp_ / "out";
  // The entry named "../escape-skipped" is a hard link, and the type is checked before the path,
  // so it is skipped and not refused. "contig" carries content that must be passed over without a
  // file being open, or "kept" after it would not be found.
  const std::string archive =
      rawTar({.name = "pax_global_header", .type = 'g', .content = paxRecord("comment", "c")}) +
      rawTar({.name = "chr", .type = '3'}) + rawTar({.name = "blk", .type = '4'}) +
      rawTar({.name = "fifo", .type = '6'}) + rawTar({.name = "../escape-skipped", .type = '1'}) +
      rawTar({.name = "contig", .type = '7', .content = "data"}) +
      rawTar({.name = "kept", .content = "k"}) + endMarker();
  auto [st, log] = extractLogged(archive, dest);
  ASSERT_FALSE(st) << st->text();
  // The numbers are the ASCII codes of the flags: 'g' is 103, '3' is 51 and '7' is 55.
  for (const char* line :
       {"跳过不支持的文件类型: pax_global_header (type: 103)",
        "跳过不支持的文件类型: chr (type: 51)", "跳过不支持的文件类型: blk (type: 52)",
        "跳过不支持的文件类型: fifo (type: 54)",
        "跳过不支持的文件类型: ../escape-skipped (type: 49)",
        "跳过不支持的文件类型: contig (type: 55)", "解压完成，共 1 个文件"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(readFile(dest + "/kept"), "k");
  for (const char* name : {"chr", "blk", "fifo", "contig", "pax_global_header"}) {
    EXPECT_FALSE(exists(dest + "/" + name)) << name;
  }
}

// The destination is opened only when an entry needs it. A stream of no bytes and one with just
// the end marker are both complete archives without entries, so they succeed and leave no
// directory behind.
TEST_F(ExtractTest, EmptyArchiveCreatesNothing) {
  const std::string dest = tmp_ / "never";
  for (const std::string& archive : {std::string(), endMarker()}) {
    auto [st, log] = extractLogged(archive, dest);
    EXPECT_FALSE(st);
    EXPECT_NE(log.find("解压完成，共 0 个文件"), std::string::npos);
    EXPECT_FALSE(exists(dest));
  }
}

// The rule against following links holds for what lies beneath the destination. The destination
// itself is the caller's choice and may be a link.
TEST_F(ExtractTest, DestinationIsCreatedByTheFirstEntryAndMayBeALink) {
  const std::string real = tmp_ / "real";
  fs::create_directories(real);
  ASSERT_EQ(symlink(real.c_str(), (tmp_ / "via-link").c_str()), 0);
  ASSERT_FALSE(extract(rawTar({.name = "x", .content = "1"}) + endMarker(), tmp_ / "via-link"));
  EXPECT_EQ(readFile(real + "/x"), "1");

  // "./" resolves to the destination itself, which leaves no elements to walk. The destination is
  // then created with the entry's own mode, so 0700 appears on `deeper`.
  ASSERT_FALSE(extract(rawTar({.name = "./", .type = '5', .mode = 0700}) + endMarker(),
                       tmp_ / "new/deeper"));
  EXPECT_EQ(permissions(tmp_ / "new/deeper"), 0700u);
}

TEST_F(ExtractTest, AbsoluteNamesLandInside) {
  const std::string dest = tmp_ / "out";
  // The name is joined to the destination as text, so a leading slash does not lead to the root of
  // the file system: "/x" becomes out/x.
  ASSERT_FALSE(extract(rawTar({.name = "/x", .content = "inside"}) + endMarker(), dest));
  EXPECT_EQ(readFile(dest + "/x"), "inside");
  // "/../y" joins to dest/../y lexically, which leaves dest: refused before it is written.
  Status st = extract(rawTar({.name = "/../y", .content = "out"}) + endMarker(), dest);
  ASSERT_TRUE(st);
  EXPECT_NE(st->text().find("refusing entry \"/../y\""), std::string::npos) << st->text();
  EXPECT_FALSE(exists(tmp_ / "y"));
}

// A hostile archive: what it does, what must fail, what must not appear.
struct Attack {
  std::string label;
  std::vector<std::string> runs;    // archives extracted one after the other into one directory
  std::string wantError;            // substring of the last run's error; empty for success
  std::vector<std::string> absent;  // paths relative to the outside directory
};

// An attack passes only if it fails with the expected refusal and also leaves nothing behind, as
// an error reported after the damage is done would be no protection.
TEST_F(ExtractTest, HostileArchivesStayInside) {
  const std::string outside = tmp_ / "outside";
  // The dot-dot rows are refused by the comparison of paths in OnEntry, before the disk is
  // touched. In the others the names look harmless and only the walk meets the link. The row of
  // two runs finds its link already on disk, so the refusal cannot rest on remembering what this
  // archive created.
  const std::vector<Attack> attacks = {
      {"dot-dot name",
       {rawTar({.name = "../outside/x", .content = "pwn"}) + endMarker()},
       "refusing entry \"../outside/x\"",
       {"x"}},
      {"dot-dot inside the name",
       {rawTar({.name = "a/../../outside/x", .content = "pwn"}) + endMarker()},
       "refusing entry",
       {"x"}},
      {"dot-dot directory",
       {rawTar({.name = "../outside/d", .type = '5'}) + endMarker()},
       "refusing entry",
       {"d"}},
      {"dot-dot symlink",
       {rawTar({.name = "../outside/l", .type = '2', .linkname = "/"}) + endMarker()},
       "refusing entry",
       {"l"}},
      {"symlink then a file through it",
       {rawTar({.name = "l", .type = '2', .linkname = outside}) +
        rawTar({.name = "l/passwd", .content = "pwn"}) + endMarker()},
       "refusing entry \"l/passwd\"",
       {"passwd"}},
      {"symlink then a directory through it",
       {rawTar({.name = "l", .type = '2', .linkname = outside}) +
        rawTar({.name = "l/sub/", .type = '5'}) + endMarker()},
       "refusing entry",
       {"sub"}},
      {"symlink then a symlink through it",
       {rawTar({.name = "l", .type = '2', .linkname = outside}) +
        rawTar({.name = "l/evil", .type = '2', .linkname = "/"}) + endMarker()},
       "refusing entry",
       {"evil"}},
      {"symlink then a file onto it",
       {rawTar({.name = "l", .type = '2', .linkname = outside + "/target"}) +
        rawTar({.name = "l", .content = "pwn"}) + endMarker()},
       "refusing entry \"l\"",
       {"target"}},
      {"split over two runs",
       {rawTar({.name = "x", .type = '2', .linkname = "../.."}) + endMarker(),
        rawTar({.name = "x/authorized_keys", .content = "pwn"}) + endMarker()},
       "refusing entry \"x/authorized_keys\"",
       {}},
      {"directory swapped for a link within one archive",
       {rawTar({.name = "d/", .type = '5'}) + rawTar({.name = "d/f", .content = "ok"}) +
        rawTar({.name = "d/f", .type = '2', .linkname = "x"}) +
        rawTar({.name = "e", .type = '2', .linkname = outside}) +
        rawTar({.name = "e/f", .content = "pwn"}) + endMarker()},
       "refusing entry \"e/f\"",
       {"f"}},
  };
  for (const Attack& a : attacks) {
    SCOPED_TRACE(a.label);
    TempDir work;
    const std::string dest = work / "dest/inner";
    const std::string out = outside;
    fs::create_directories(out);
    Status st;
    // The runs share one destination, so the link made by the first is in place for the second.
    // Only the status of the last run is kept.
    for (const std::string& archive : a.runs) st = extract(archive, dest);
    if (a.wantError.empty()) {
      EXPECT_FALSE(st) << st->text();
    } else {
      ASSERT_TRUE(st);
      EXPECT_NE(st->text().find(a.wantError), std::string::npos) << st->text();
    }
    for (const std::string& rel : a.absent) EXPECT_FALSE(exists(out + "/" + rel)) << rel;
    // This also catches anything that appears under a name the row does not list in `absent`.
    EXPECT_TRUE(fs::is_empty(out));
    // The link "x" in work/dest/inner points to "../..", which is `work`. A file written through
    // it would land there, so this level and the one between are both looked at.
    EXPECT_FALSE(exists(work / "dest/authorized_keys"));
    EXPECT_FALSE(exists(work / "authorized_keys"));
    // The directory is shared by the rows and made again for each, so leftovers of one cannot fail
    // the next.
    fs::remove_all(out);
  }
}

// The link was there before the archive and points to a real file. Its content is checked besides
// the error, because merely opening it through the link with truncation would already have emptied
// it.
TEST_F(ExtractTest, FileOntoAnExistingSymlinkIsRefused) {
  const std::string dest = tmp_ / "out";
  fs::create_directories(dest);
  writeFile(tmp_ / "victim", "original");
  ASSERT_EQ(symlink((tmp_ / "victim").c_str(), (dest + "/l").c_str()), 0);
  Status st = extract(rawTar({.name = "l", .content = "pwn"}) + endMarker(), dest);
  ASSERT_TRUE(st);
  EXPECT_NE(st->text().find("refusing entry \"l\""), std::string::npos) << st->text();
  EXPECT_EQ(readFile(tmp_ / "victim"), "original");
}

// A link entry takes the place of a file, of another link or of an empty directory. A directory
// with something in it stays, and the entry fails, so no tree is removed to make room for a link.
TEST_F(ExtractTest, SymlinksReplaceFilesAndLinksButNotFullDirectories) {
  const std::string dest = tmp_ / "out";
  fs::create_directories(dest + "/full");
  fs::create_directories(dest + "/emptydir");
  writeFile(dest + "/full/keep", "k");
  writeFile(dest + "/file", "f");
  ASSERT_EQ(symlink("old", (dest + "/link").c_str()), 0);
  ASSERT_FALSE(extract(rawTar({.name = "file", .type = '2', .linkname = "/etc"}) +
                           rawTar({.name = "link", .type = '2', .linkname = "new"}) +
                           rawTar({.name = "emptydir", .type = '2', .linkname = "e"}) + endMarker(),
                       dest));
  EXPECT_EQ(linkText(dest + "/file"), "/etc");
  EXPECT_EQ(linkText(dest + "/link"), "new");
  EXPECT_EQ(linkText(dest + "/emptydir"), "e");

  auto [st, log] =
      extractLogged(rawTar({.name = "full", .type = '2', .linkname = "t"}) + endMarker(), dest);
  ASSERT_TRUE(st);
  const std::string target = dest + "/full";
  // rfind with position 0 matches only at the start, so this is a prefix check. The rest of the
  // message is the operating system's own wording, which is left open.
  EXPECT_EQ(st->text().rfind(
                "failed to create symlink " + target + " -> t: symlink t " + target + ": ", 0),
            0u)
      << st->text();
  EXPECT_NE(log.find("创建符号链接失败 " + target + " -> t: "), std::string::npos) << log;
  EXPECT_EQ(readFile(dest + "/full/keep"), "k");
}

TEST_F(ExtractTest, DirectoryEntryOntoASymlink) {
  const std::string dest = tmp_ / "out";
  const std::string elsewhere = tmp_ / "elsewhere";
  fs::create_directories(dest);
  fs::create_directories(elsewhere);
  // 0711 is neither the 0777 the entry asks for nor the 0755 it would come to under the umask, so
  // a chmod through the link could not go unseen.
  chmod(elsewhere.c_str(), 0711);
  ASSERT_EQ(symlink(elsewhere.c_str(), (dest + "/todir").c_str()), 0);
  writeFile(tmp_ / "afile", "a");
  ASSERT_EQ(symlink((tmp_ / "afile").c_str(), (dest + "/tofile").c_str()), 0);

  // Pointing at a directory: an existing directory, neither followed nor chmod-ed.
  ASSERT_FALSE(extract(rawTar({.name = "todir/", .type = '5', .mode = 0777}) + endMarker(), dest));
  EXPECT_EQ(permissions(elsewhere), 0711u);
  EXPECT_EQ(linkText(dest + "/todir"), elsewhere);

  // A link to something other than a directory cannot stand in for one. It is reported as a failed
  // mkdir of the target and not as a refusal, since the entry itself does not lead outside.
  auto [st, log] =
      extractLogged(rawTar({.name = "tofile/", .type = '5', .mode = 0755}) + endMarker(), dest);
  ASSERT_TRUE(st);
  const std::string target = dest + "/tofile";
  EXPECT_EQ(
      st->text().rfind("failed to create directory " + target + ": mkdir " + target + ": ", 0), 0u)
      << st->text();
  EXPECT_NE(log.find("创建目录失败 " + target + ": "), std::string::npos);
}

// A failure names both what was being made and the system call with the path it failed on; the two
// paths may differ.
TEST_F(ExtractTest, OperatingSystemFailuresNameOperationAndPath) {
  const std::string dest = tmp_ / "out";
  fs::create_directories(dest + "/adir");
  writeFile(dest + "/afile", "x");
  struct Case {
    std::string label;
    std::string archive;
    std::string wantPrefix;
    std::string wantLog;
  };
  // With a file at `afile`, the walk stops at that element, so mkdir names `afile` even when the
  // entry is "afile/d". The text before it depends on the kind of entry: a parent directory for
  // files and links, the full target for a directory.
  const std::vector<Case> cases = {
      {"file onto a directory", rawTar({.name = "adir", .content = "x"}),
       "failed to create file " + dest + "/adir: open " + dest + "/adir: ",
       "创建文件失败 " + dest + "/adir: "},
      {"file under a file", rawTar({.name = "afile/x", .content = "x"}),
       "failed to create parent directory: mkdir " + dest + "/afile: ",
       "创建父目录失败 " + dest + "/afile: "},
      {"directory under a file", rawTar({.name = "afile/d", .type = '5'}),
       "failed to create directory " + dest + "/afile/d: mkdir " + dest + "/afile: ",
       "创建目录失败 " + dest + "/afile/d: "},
      {"symlink under a file", rawTar({.name = "afile/l", .type = '2', .linkname = "t"}),
       "failed to create parent directory for symlink: mkdir " + dest + "/afile: ",
       "创建符号链接父目录失败 " + dest + "/afile: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto [st, log] = extractLogged(c.archive + endMarker(), dest);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text().rfind(c.wantPrefix, 0), 0u) << st->text();
    EXPECT_NE(log.find(c.wantLog), std::string::npos) << log;
  }
}

// The wording depends on whether a file is being written when the stream breaks off: if so the
// file is named, otherwise the failure counts as one of reading the next header.
TEST_F(ExtractTest, ReadFailuresAreReportedByWhatWasBeingDone) {
  const std::string dest = tmp_ / "out";
  const std::string content(5000, 'c');
  struct Case {
    std::string label;
    std::string archive;
    // Empty means that the stream just ends, and the reader itself reports an unexpected EOF; an
    // error set here is passed on as the reason.
    Status cut;
    std::string wantError;
    std::string wantLog;
  };
  // The first row keeps the 512-byte header and 3000 of 5000 content bytes. Content of a skipped
  // entry has no open file, so its loss counts as a header failure. A pax header promises an
  // entry, so an end right after it is an error even on a block boundary. The map "8,3" reaches
  // byte 11 of a file of 10.
  const std::vector<Case> cases = {
      {"cut inside file content", rawTar({.name = "f", .content = content}).substr(0, 512 + 3000),
       std::nullopt, "failed to write file " + dest + "/f: unexpected EOF",
       "写入文件失败 " + dest + "/f: unexpected EOF"},
      {"transfer reset inside file content",
       rawTar({.name = "g", .content = content}).substr(0, 512 + 100), Error("connection reset"),
       "failed to write file " + dest + "/g: connection reset", "写入文件失败 "},
      {"cut inside a header", rawTar({.name = "h"}).substr(0, 100), std::nullopt,
       "failed to read tar header: unexpected EOF", "读取 tar 条目失败: unexpected EOF"},
      {"cut inside pax content",
       rawTar({.name = "x", .type = 'x', .content = paxRecord("path", std::string(800, 'p'))})
           .substr(0, 700),
       std::nullopt, "failed to read tar header: unexpected EOF", "读取 tar 条目失败"},
      {"cut inside a skipped entry's content",
       rawTar({.name = "c", .type = '7', .content = content}).substr(0, 1000), std::nullopt,
       "failed to read tar header: unexpected EOF", "读取 tar 条目失败"},
      {"bad checksum", rawTar({.name = "b", .badChecksum = true}), std::nullopt,
       "failed to read tar header: tar: invalid header checksum", "读取 tar 条目失败"},
      {"pax path beyond the limit",
       rawTar({.name = "x", .type = 'x', .content = paxRecord("path", std::string(1 << 20, 'a'))}),
       std::nullopt, "failed to read tar header: tar: pax record \"path\" exceeds",
       "读取 tar 条目失败"},
      {"cut right after a pax header",
       rawTar({.name = "x", .type = 'x', .content = paxRecord("path", "promised")}), std::nullopt,
       "failed to read tar header: unexpected EOF", "读取 tar 条目失败: unexpected EOF"},
      {"malformed sparse map",
       rawTar({.name = "x",
               .type = 'x',
               .content = paxRecord("GNU.sparse.size", "10") +
                          paxRecord("GNU.sparse.numblocks", "1") +
                          paxRecord("GNU.sparse.map", "8,3")}) +
           rawTar({.name = "sparse-bad", .content = "abc"}),
       std::nullopt, "failed to read tar header: tar: malformed sparse map: ",
       "读取 tar 条目失败: tar: malformed sparse map: "},
      {"sparse map cut short",
       rawTar({.name = "x",
               .type = 'x',
               .content = paxRecord("GNU.sparse.major", "1") + paxRecord("GNU.sparse.minor", "0") +
                          paxRecord("GNU.sparse.realsize", "10")}) +
           rawTar({.name = "sparse-cut", .content = std::string(1024, '0')}).substr(0, 1024),
       std::nullopt, "failed to read tar header: unexpected EOF", "读取 tar 条目失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FdCapture capture(1);
    MemorySource source(bytesOf(c.archive), 1000, c.cut);
    // The empty report is allowed: OnEntry tests it before calling.
    Status st = extractTar(source, dest, {});
    const std::string log = capture.take();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text().rfind(c.wantError, 0), 0u) << st->text();
    EXPECT_NE(log.find(c.wantLog), std::string::npos) << log;
  }
  // What arrived of a cut file stays; a sparse file whose map fails is not created.
  EXPECT_EQ(readFile(dest + "/f"), content.substr(0, 3000));
  // Both maps fail while the entry is still being read, before any file is opened for it, which is
  // also why their errors speak of the header.
  EXPECT_FALSE(exists(dest + "/sparse-bad"));
  EXPECT_FALSE(exists(dest + "/sparse-cut"));
}

// Large records that extraction has no use for must not stop it, although a path record of 1 MiB
// is refused in the test above. The name of 152 characters does not fit the header's 100-byte
// field, so its own record has to be found among the big ones.
TEST_F(ExtractTest, PaxRecordsOfSeveralMegabytesFromPython) {
  KITBAG_NEED_PROGRAMS(missingPrograms({"python3"}));
  // A big extended attribute and ACL, as tarfile writes them, around the entry's long name.
  const std::string script =
      "import io, sys, tarfile\n"
      "with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as t:\n"
      "    i = tarfile.TarInfo('d/' + 'n' * 150)\n"
      "    i.size = 5\n"
      "    i.pax_headers = {'SCHILY.xattr.user.big': 'x' * (3 << 20),\n"
      "                     'SCHILY.acl.access': 'user::rw-,' * 300000}\n"
      "    t.addfile(i, io.BytesIO(b'hello'))\n"
      "    j = tarfile.TarInfo('after')\n"
      "    j.size = 2\n"
      "    t.addfile(j, io.BytesIO(b'ok'))\n";
  ASSERT_EQ(run({"python3", "-c", script, tmp_ / "big.tar"}), 0);
  const std::string archive = readFile(tmp_ / "big.tar");
  // The attribute is 3 MiB and the ACL 10 * 300000 = 3000000 bytes. Only together do they pass 5
  // MiB, so this confirms that tarfile wrote both.
  ASSERT_GT(archive.size(), std::size_t{5} << 20);
  for (std::size_t chunk : {std::size_t{4096}, std::size_t{1} << 20}) {
    SCOPED_TRACE(chunk);
    const std::string dest = tmp_ / ("out" + std::to_string(chunk));
    ASSERT_FALSE(extract(archive, dest, chunk));
    EXPECT_EQ(readFile(dest + "/d/" + std::string(150, 'n')), "hello");
    // The second entry is found only if the reader kept its place through the records and the
    // padding of the first.
    EXPECT_EQ(readFile(dest + "/after"), "ok");
  }
}

TEST_F(ExtractTest, AnArchiveCutAfterAnExtendedHeaderFails) {
  KITBAG_NEED_PROGRAMS(missingPrograms({"tar"}));
  const std::string src = tmp_ / "src";
  fs::create_directories(src);
  for (const char* name : {"f1", "f2", "f3", "f4"}) writeFile(src + "/" + name, name);
  // The posix format puts a pax header before the files' own headers, so the third one found below
  // belongs to f3.
  ASSERT_EQ(run({"tar", "--format=posix", "-cf", tmp_ / "p.tar", "f1", "f2", "f3", "f4"}, src), 0);
  // Walk the headers to the end of the third pax header's records.
  const std::string archive = readFile(tmp_ / "p.tar");
  std::size_t offset = 0, cut = 0;
  for (int paxHeaders = 0; cut == 0 && offset + 512 <= archive.size();) {
    // The size field starts at byte 124 of a header and holds 11 octal digits.
    const std::size_t size = std::stoul(archive.substr(offset + 124, 11), nullptr, 8);
    // Content is padded to whole blocks of 512: a size of 2 rounds up to 512, so the next header
    // is 1024 bytes further on, while a size of 0 adds only the header itself.
    const std::size_t next = offset + 512 + (size + 511) / 512 * 512;
    // Byte 156 is the type flag. The counter goes up only when that is 'x', and the cut falls
    // after the padding of the third such header, so the first thing lost is the header of f3
    // itself.
    if (archive[offset + 156] == 'x' && ++paxHeaders == 3) cut = next;
    offset = next;
  }
  ASSERT_GT(cut, 0u);
  const std::string dest = tmp_ / "out";
  auto [st, log] = extractLogged(archive.substr(0, cut), dest);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text(), "failed to read tar header: unexpected EOF");
  // What came whole before the cut stays on disk; f3, known only by its extended header, must not
  // appear.
  EXPECT_EQ(readFile(dest + "/f2"), "f2");
  EXPECT_FALSE(exists(dest + "/f3"));
}

TEST_F(ExtractTest, OnlyRegularFilesAreWrittenInto) {
  const std::string dest = tmp_ / "out";
  fs::create_directories(dest);
  ASSERT_EQ(mkfifo((dest + "/fifo").c_str(), 0644), 0);
  // A reader on the FIFO would see whatever the extraction wrote into it.
  UniqueFd reader(::open((dest + "/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // Holding this end open also means that a writer opening the FIFO would succeed at once, so
  // content sent into it would arrive here and not stay unnoticed behind a blocked or failed open.
  ASSERT_TRUE(reader.valid());
  std::vector<std::string> targets = {"fifo"};
  // Device 1, 3 is the null device on Linux. Making it needs a privilege, so elsewhere the row is
  // left out with a note, but under CI its absence is a failure, so that the check cannot quietly
  // stop running.
  if (mknod((dest + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    targets.push_back("null");
  } else if (inCI()) {
    FAIL() << "mknod of a character device failed under CI: " << std::strerror(errno);
  } else {
    std::cout << "character device row skipped: mknod needs CAP_MKNOD\n";
  }
  for (const std::string& name : targets) {
    SCOPED_TRACE(name);
    auto [st, log] =
        extractLogged(rawTar({.name = name, .content = "content"}) + endMarker(), dest);
    ASSERT_TRUE(st);
    const std::string target = dest + "/" + name;
    EXPECT_EQ(st->text(),
              "failed to create file " + target + ": open " + target + ": not a regular file");
    EXPECT_NE(log.find("创建文件失败 " + target + ": open " + target + ": not a regular file"),
              std::string::npos)
        << log;
    // A refused target ends the extraction, so the closing line with the total must be missing.
    EXPECT_EQ(log.find("解压完成"), std::string::npos);
  }
  char byte = 0;
  // A read from the non-blocking end gives 0 with no writer and -1 with a writer that has sent
  // nothing; only a positive result means that content arrived.
  EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "the FIFO received content";
}

// Opening a FIFO or a device has effects of its own (a writer waits for a reader, a tape
// rewinds, a terminal becomes the controlling one): what is at the target is judged without
// being opened. inotify reports every open of the node; looking at it by O_PATH is none.
TEST_F(ExtractTest, WhatIsNotARegularFileIsNotOpened) {
  // `type` and `device` go to mknod to make the node and are compared with what is there
  // afterwards.
  struct Row {
    const char* label;
    mode_t type;
    dev_t device;
  };
  const Row rows[] = {
      {"a FIFO without a reader", S_IFIFO, 0},
      {"a character device like /dev/null", S_IFCHR, makedev(1, 3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir work;
    const std::string dest = work / "out";
    fs::create_directories(dest);
    const std::string target = dest + "/node";
    // A FIFO needs no privilege, so in practice only the device row can be skipped for want of
    // one.
    if (mknod(target.c_str(), row.type | 0666, row.device) != 0) {
      if (inCI()) FAIL() << "mknod failed under CI: " << std::strerror(errno);
      std::cout << row.label << " row skipped: mknod needs CAP_MKNOD\n";
      continue;
    }
    UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch.valid());
    // The watch is set once the node exists and before the extraction starts, so the making of the
    // node is not reported but an open by the extraction would be.
    ASSERT_GE(inotify_add_watch(watch.get(), target.c_str(), IN_OPEN | IN_MODIFY), 0);
    auto [st, log] =
        extractLogged(rawTar({.name = "node", .content = "content"}) + endMarker(), dest);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(),
              "failed to create file " + target + ": open " + target + ": not a regular file");
    EXPECT_NE(log.find("创建文件失败 " + target + ": open " + target + ": not a regular file"),
              std::string::npos)
        << log;
    // A timeout of 0 is enough: the kernel queues the event during the open itself, and the
    // extraction has already returned.
    pollfd ready{watch.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 0) << "the node was opened";
    struct stat after {};
    ASSERT_EQ(lstat(target.c_str(), &after), 0);
    // The node must also still be the same kind of thing, which rules out that it was removed and
    // a regular file put in its place.
    EXPECT_EQ(after.st_mode & S_IFMT, row.type);
    EXPECT_EQ(after.st_rdev, row.device);
  }
}

// A file entry creates its file exclusively and falls back to opening what is there: every kind
// of thing already at the target must still meet the rules for existing files.
TEST_F(ExtractTest, FileEntriesOverWhatIsAlreadyThere) {
  struct Row {
    const char* label;
    // Puts the thing that is in the way at dest/f before the archive is extracted.
    std::function<void(const std::string& dest)> before;
    std::string archive;
    std::string wantError;  // empty: success
    std::string wantContent;
    unsigned wantMode;
  };
  // In the second row the archive meets its own earlier file: "second" must replace the longer
  // text without a remainder, and the mode stays the 0600 of the first entry, not the 0755 of the
  // later one. Rows that expect an error leave content and mode unset, as these are not compared.
  const std::vector<Row> rows = {
      {"nothing there", [](const std::string&) {},
       rawTar({.name = "f", .content = "new", .mode = 0640}) + endMarker(), "", "new", 0640},
      {"a longer file from earlier in the same archive", [](const std::string&) {},
       rawTar({.name = "f", .content = "first, and longer", .mode = 0600}) +
           rawTar({.name = "f", .content = "second", .mode = 0755}) + endMarker(),
       "", "second", 0600},
      {"a longer file from before",
       [](const std::string& dest) {
         writeFile(dest + "/f", "old content that is longer");
         chmod((dest + "/f").c_str(), 0604);
       },
       rawTar({.name = "f", .content = "new", .mode = 0755}) + endMarker(), "", "new", 0604},
      {"an empty directory", [](const std::string& dest) { fs::create_directories(dest + "/f"); },
       rawTar({.name = "f", .content = "new"}) + endMarker(), "failed to create file ", "", 0},
      {"a dangling symbolic link",
       [](const std::string& dest) { ASSERT_EQ(symlink("made", (dest + "/f").c_str()), 0); },
       rawTar({.name = "f", .content = "pwn"}) + endMarker(), "refusing entry \"f\"", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir work;
    const std::string dest = work / "out";
    fs::create_directories(dest);
    row.before(dest);
    const Status st = extract(row.archive, dest);
    if (row.wantError.empty()) {
      ASSERT_FALSE(st) << st->text();
      EXPECT_EQ(readFile(dest + "/f"), row.wantContent);
      EXPECT_EQ(permissions(dest + "/f"), row.wantMode);
    } else {
      ASSERT_TRUE(st);
      EXPECT_NE(st->text().find(row.wantError), std::string::npos) << st->text();
    }
    // `made` is what the dangling link points to. An open that followed the link while creating
    // would make it, so its absence shows that the link was not used.
    EXPECT_FALSE(exists(dest + "/made"));
  }
}

// The stream may end at an entry boundary without the closing zero blocks, in contrast to an end
// after a pax header, which still owes an entry. Pushing single bytes makes the reader gather its
// blocks from the smallest pieces.
TEST_F(ExtractTest, ArchiveWithoutEndMarkerIsComplete) {
  const std::string dest = tmp_ / "out";
  ASSERT_FALSE(extract(rawTar({.name = "a", .content = "abc"}), dest, 1));
  EXPECT_EQ(readFile(dest + "/a"), "abc");
}

TEST_F(ExtractTest, ChunkSizesDoNotChangeTheResult) {
  std::string big(300000, '\0');
  // i * 7 alone repeats every 256 bytes and would make all blocks of 512 alike. Adding i / 512
  // shifts each block by one: block 0 starts with 0, block 1 with 3585, which is 1 as a byte. A
  // block that is lost, doubled or swapped with its neighbour therefore changes the content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 512);
  const std::string archive = rawTar({.name = "big", .content = big}) +
                              rawTar({.name = "small", .content = "s"}) + endMarker();
  // 511, 512 and 513 lie around the tar block, so block boundaries drift through the pieces or
  // fall exactly on them. 1 MiB is more than the whole archive, so header, content, padding and
  // the next entry come in one push.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{511}, std::size_t{512}, std::size_t{513},
                            std::size_t{65536}, std::size_t{1} << 20}) {
    SCOPED_TRACE(chunk);
    TempDir work;
    ASSERT_FALSE(extract(archive, work.path(), chunk));
    EXPECT_EQ(readFile(work / "big"), big);
    // `big` ends 480 bytes into its last block, as 300000 = 585 * 512 + 480, so 32 bytes of
    // padding have to be passed over before this entry is found.
    EXPECT_EQ(readFile(work / "small"), "s");
  }
}

}  // namespace
}  // namespace kitbag::extract
