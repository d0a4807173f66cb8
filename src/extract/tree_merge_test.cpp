// mergeTree on real directories: what each kind of staged entry does to what is in its way,
// that a conflict anywhere moves nothing, and that a directory replaced whole keeps its mode.
#include "extract/tree_merge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "core/unique_fd.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace kitbag::extract {
namespace {

namespace fs = std::filesystem;
using testing::describeTree;
using testing::TempDir;
using testing::writeFile;

// Each case builds a fresh pair of trees, merges them and compares the destination's description
// with the expected one, or with the one taken beforehand when the merge must fail.
TEST(TreeMergeTest, EachEntryMeetsWhatIsInItsWay) {
  struct Case {
    std::string label;
    std::function<void(const std::string&)> staged, bundle;
    std::string error;  // the start of the failure; empty: success
    std::string after;  // the bundle's description after a success
  };
  const auto dir = [](const std::string& p) { fs::create_directories(p); };
  // Expected descriptions list entries in path order, so this pair is spliced in after names such
  // as a or d and before real.
  const std::string kFree = "free-after 644 new\nfree-before 644 new\n";
  const std::vector<Case> cases = {
      {"into an empty directory, a tree of every kind",
       [&](const std::string& s) {
         dir(s + "/d/e");
         writeFile(s + "/d/e/f", "new");
         fs::create_symlink("d", s + "/l");
       },
       [](const std::string&) {}, "",
       "d/ 755\nd/e/ 755\nd/e/f 644 new\nfree-after 644 new\nfree-before 644 new\nl -> d\n"},
      {"a file replaces a file, and a directory missing a name is merged",
       [&](const std::string& s) {
         dir(s + "/d");
         // The 0600 mode tells the staged file from the old 644 one: the exchange brings the file
         // itself, mode included, not just its bytes.
         writeFile(s + "/d/f", "new", 0600);
       },
       [&](const std::string& b) {
         dir(b + "/d");
         writeFile(b + "/d/f", "old");
         // The staged d lacks this name, so openLevel clears covers and the second pass descends
         // into d, placing f alone, instead of exchanging d whole, which would lose mine.
         writeFile(b + "/d/mine", "kept");
       },
       "", "d/ 755\nd/f 600 new\nd/mine 644 kept\n" + kFree},
      {"a directory that holds all the old one did replaces it, with the old one's mode",
       [&](const std::string& s) {
         // Both levels cover their counterparts, so plan marks d/sub and then d as whole. The move
         // exchanges d in one call and never visits sub, which travels along with the mode it
         // adopted.
         dir(s + "/d/sub");
         writeFile(s + "/d/f", "new");
         writeFile(s + "/d/sub/g", "new g");
       },
       [&](const std::string& b) {
         dir(b + "/d/sub");
         writeFile(b + "/d/f", "old");
         // Two modes that differ from each other and from 755 show that each level takes the mode
         // of its own counterpart.
         fs::permissions(b + "/d", fs::perms(0700));
         fs::permissions(b + "/d/sub", fs::perms(0750));
       },
       "", "d/ 700\nd/f 644 new\nd/sub/ 750\nd/sub/g 644 new g\n" + kFree},
      {"a link replaces a link, a file and an empty directory",
       [&](const std::string& s) {
         for (const char* n : {"a", "b", "c"}) fs::create_symlink("t", s + "/" + n);
       },
       [&](const std::string& b) {
         fs::create_symlink("old", b + "/a");
         writeFile(b + "/b", "file");
         // After the exchange the plain unlink of this directory fails with EISDIR, and placeEntry
         // removes it with AT_REMOVEDIR because a link took its place.
         dir(b + "/c");
       },
       "", "a -> t\nb -> t\nc -> t\n" + kFree},
      {"an empty directory over a link to a directory leaves the link",
       [&](const std::string& s) { dir(s + "/d"); },
       [&](const std::string& b) {
         dir(b + "/real");
         // In the second pass the no-replace rename of d fails with EEXIST, kindOf sees a link,
         // and the staged d stays behind in the staging tree.
         fs::create_directory_symlink("real", b + "/d");
       },
       "", "d -> real\n" + kFree + "real/ 755\n"},
      {"a directory with entries over a link to a directory is refused",
       [&](const std::string& s) {
         dir(s + "/d");
         // This one file makes the staged directory non-empty, and that turns the tolerated case
         // above into a refusal.
         writeFile(s + "/d/f", "new");
       },
       [&](const std::string& b) {
         dir(b + "/real");
         fs::create_directory_symlink("real", b + "/d");
       },
       "refusing to put ", ""},
      {"a file over a link is refused", [&](const std::string& s) { writeFile(s + "/f", "new"); },
       [&](const std::string& b) { fs::create_symlink("/etc/passwd", b + "/f"); },
       "refusing to put ", ""},
      {"a file over a directory fails", [&](const std::string& s) { writeFile(s + "/d", "new"); },
       [&](const std::string& b) { dir(b + "/d/x"); }, "failed to create file ", ""},
      {"a file over a FIFO fails", [&](const std::string& s) { writeFile(s + "/p", "new"); },
       [&](const std::string& b) { ASSERT_EQ(::mkfifo((b + "/p").c_str(), 0644), 0); },
       "failed to create file ", ""},
      {"a directory over a file fails", [&](const std::string& s) { dir(s + "/d/e"); },
       [&](const std::string& b) { writeFile(b + "/d", "file"); }, "failed to create directory ",
       ""},
      {"a link over a directory with entries fails",
       [&](const std::string& s) { fs::create_symlink("t", s + "/d"); },
       [&](const std::string& b) {
         dir(b + "/d");
         writeFile(b + "/d/x", "kept");
       },
       "failed to create symlink ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const std::string staged = tmp / "staged", bundle = tmp / "bundle";
    fs::create_directories(staged);
    fs::create_directories(bundle);
    // Whichever order a directory lists its entries in (creation order, its reverse or a hash),
    // entries that move freely come before a conflict in some of the cases.
    writeFile(staged + "/free-before", "new");
    c.staged(staged);
    writeFile(staged + "/free-after", "new");
    c.bundle(bundle);
    // Taken once the destination is set up and before the merge, as the reference for cases that
    // must change nothing.
    const std::string before = describeTree(bundle);
    const UniqueFd from(::open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd to(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Status st = mergeTree(from.get(), to.get(), bundle);
    if (c.error.empty()) {
      // A Status holds a value only on failure, so false means success.
      EXPECT_FALSE(st) << st->text();
      EXPECT_EQ(describeTree(bundle), c.after);
    } else {
      EXPECT_TRUE(st);
      if (st) {
        // Searching backwards from position 0 can match only at the start, so the temporary path
        // later in the message does not matter.
        EXPECT_EQ(st->text().rfind(c.error, 0), 0u) << st->text();
      }
      // Nothing moved, not even the entries met before the conflict.
      EXPECT_EQ(describeTree(bundle), before);
    }
  }
}

// A tree shared 300 directories deep is merged down to its last level.
TEST(TreeMergeTest, DeepTrees) {
  TempDir tmp;
  const std::string staged = tmp / "staged", bundle = tmp / "bundle";
  std::string deep;
  // With the root this makes 301 levels held at once, two descriptors each, so 602 are open at the
  // bottom.
  for (int i = 0; i < 300; ++i) deep += "/d";
  fs::create_directories(staged + deep);
  writeFile(staged + deep + "/f", "new");
  fs::create_directories(bundle + deep);
  // Without this extra name every level would be covered and the topmost d exchanged in one call.
  // With it, the lost cover passes up through every parent, so the move has to descend all the
  // way.
  writeFile(bundle + deep + "/mine", "kept");
  const UniqueFd from(::open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const UniqueFd to(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Status st = mergeTree(from.get(), to.get(), bundle);
  EXPECT_FALSE(st) << st->text();
  EXPECT_EQ(testing::readFile(bundle + deep + "/f"), "new");
  EXPECT_EQ(testing::readFile(bundle + deep + "/mine"), "kept");
}

}  // namespace
}  // namespace kitbag::extract
