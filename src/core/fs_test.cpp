// Directory creation: parents, existing directories, files in the way, the permission bits.
#include "core/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace kitbag {
namespace {

using testing::TempDir;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  // No case below expects 0, so a missing directory fails the comparison.
  if (stat(path.c_str(), &st) != 0) return 0;
  // Drops the file-type bits and keeps the permissions with the set-id and sticky bits.
  return st.st_mode & 07777;
}

std::string repeated(const std::string& piece, size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(MakeDirAll, Table) {
  struct Case {
    std::string name;
    std::string prepareFile;  // a regular file created first, relative to the temp dir
    std::string prepareDir;   // a directory created first
    std::string prepareLoop;  // a symbolic link to itself created first
    std::string target;       // what to create, relative to the temp dir
    std::string failingPath;  // empty: success expected; else the path the error names
    std::string reason;
  };
  // Deeper than any stack of one frame per element would hold, and longer than a path the
  // system takes: the system's reason, and nothing made on the way.
  const std::string deep = repeated("a/", 25000);
  // The error names the path that stopped the work, which need not be the target: for f/sub/dir it
  // is f, and for loop/sub it is loop. The 25,000 elements are 50,000 characters, refused as a
  // whole, so there the full target is named. The over-long name is met only after its parent a
  // has been made.
  const Case cases[] = {
      {"one new level", "", "", "", "a", "", ""},
      {"several new levels", "", "", "", "a/b/c/d", "", ""},
      {"existing directory", "", "x/y", "", "x/y", "", ""},
      {"existing parent", "", "x", "", "x/y/z", "", ""},
      {"trailing separators", "", "", "", "a/b//", "", ""},
      {"repeated separators", "", "", "", "a//b///c", "", ""},
      {"dot and dot-dot elements", "", "", "", "a/./b/../c", "", ""},
      {"target is a file", "f", "", "", "f", "f", "Not a directory"},
      {"a parent is a file", "f", "", "", "f/sub/dir", "f", "Not a directory"},
      {"target is a link loop", "", "", "loop", "loop", "loop",
       "Too many levels of symbolic links"},
      {"a parent is a link loop", "", "", "loop", "loop/sub", "loop",
       "Too many levels of symbolic links"},
      {"25,000 elements", "", "", "", deep, deep, "File name too long"},
      {"an element longer than a name may be", "", "", "", "a/" + std::string(300, 'n') + "/b",
       "a/" + std::string(300, 'n'), "File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // With an empty path the targets below would lie directly under the root.
    ASSERT_FALSE(tmp.path().empty());
    if (!c.prepareFile.empty()) std::ofstream(tmp.path() + "/" + c.prepareFile) << "x";
    if (!c.prepareDir.empty()) std::filesystem::create_directories(tmp.path() + "/" + c.prepareDir);
    if (!c.prepareLoop.empty()) {
      // The link's content is its own bare name, resolved in the directory it lies in, so
      // following it never ends.
      ASSERT_EQ(symlink(c.prepareLoop.c_str(), (tmp.path() + "/" + c.prepareLoop).c_str()), 0);
    }
    const std::string target = tmp.path() + "/" + c.target;
    Status st = makeDirAll(target, 0755);
    if (!c.failingPath.empty()) {
      ASSERT_TRUE(st.has_value());
      EXPECT_EQ(st->text(), "mkdir " + tmp.path() + "/" + c.failingPath + ": " + c.reason);
    } else {
      // The text after << is evaluated only when the assertion fails, and then st holds an error
      // to read.
      ASSERT_FALSE(st.has_value()) << st->text();
      EXPECT_TRUE(std::filesystem::is_directory(target));
    }
  }
}

TEST(MakeDirAll, TooLongPathCreatesNothing) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  // These 42,000 characters are over the system's limit, so the first stat already fails with
  // ENAMETOOLONG and no parent is tried.
  Status st = makeDirAll(tmp.path() + "/" + repeated("a/", 21000), 0755);
  ASSERT_TRUE(st.has_value());
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/a"));
}

TEST(MakeDirAll, RelativePath) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  // The working directory belongs to the whole process, so the result is noted and the old
  // directory restored before an assertion can leave the test.
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  Status st = makeDirAll("out/dependency/image", 0755);
  const bool made = std::filesystem::is_directory(tmp.path() + "/out/dependency/image");
  std::filesystem::current_path(saved);
  ASSERT_FALSE(st.has_value()) << st->text();
  EXPECT_TRUE(made);
}

TEST(MakeDirAll, ModeAppliesToEveryCreatedLevelBeforeUmask) {
  struct Case {
    mode_t umaskValue, mode, want;
  };
  // Each wanted value is mode & ~umask: 0777 under 027 loses group write and all bits for others,
  // which leaves 0750.
  const Case cases[] = {{022, 0755, 0755}, {0, 0750, 0750}, {027, 0777, 0750}};
  for (const Case& c : cases) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    const mode_t saved = umask(c.umaskValue);
    Status st = makeDirAll(tmp.path() + "/p/q", c.mode);
    // Restored before the assertion, which returns from the test on failure and would leave the
    // umask changed for later tests.
    umask(saved);
    ASSERT_FALSE(st.has_value()) << st->text();
    EXPECT_EQ(modeOf(tmp.path() + "/p"), c.want);
    EXPECT_EQ(modeOf(tmp.path() + "/p/q"), c.want);
  }
}

TEST(OsError, NamesOperationPathAndReason) {
  // The reasons are strerror's wording in the C locale, which a program keeps until it calls
  // setlocale.
  EXPECT_EQ(osError("mkdir", "/x/y", ENOENT).text(), "mkdir /x/y: No such file or directory");
  EXPECT_EQ(osError("open", "a b", EACCES).text(), "open a b: Permission denied");
}

}  // namespace
}  // namespace kitbag
