// removeTree on real trees: any depth with one descriptor held, directories that shut their
// owner out, and links that are removed, never followed.
#include "core/remove_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>

#include "core/unique_fd.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace kitbag {
namespace {

namespace fs = std::filesystem;

TEST(RemoveTreeTest, RemovesEverythingAndFollowsNothing) {
  testing::TempDir tmp;
  const std::string outside = tmp / "outside";
  fs::create_directories(outside);
  testing::writeFile(outside + "/keep", "kept");
  const std::string tree = tmp / "tree";
  // Deeper than a descriptor per level would allow under the limit below.
  std::string deep = tree;
  for (int i = 0; i < 200; ++i) deep += "/d";
  fs::create_directories(deep);
  testing::writeFile(deep + "/f", "x");
  fs::create_directory_symlink(outside, tree + "/d/link");
  fs::create_directories(tree + "/shut/inner");
  testing::writeFile(tree + "/shut/inner/f", "x");
  fs::permissions(tree + "/shut/inner", fs::perms::none);
  fs::permissions(tree + "/shut", fs::perms::none);
  const UniqueFd parent(::open(tmp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const Status st = removeTree(parent.get(), "tree", tree);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_FALSE(st) << st->text();
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(testing::readFile(outside + "/keep"), "kept");
}

TEST(RemoveTreeTest, AFileOrNothingAtTheName) {
  testing::TempDir tmp;
  testing::writeFile(tmp / "f", "x");
  const UniqueFd parent(::open(tmp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  EXPECT_FALSE(removeTree(parent.get(), "f", tmp / "f"));
  EXPECT_FALSE(fs::exists(tmp / "f"));
  EXPECT_FALSE(removeTree(parent.get(), "absent", tmp / "absent"));
}

}  // namespace
}  // namespace kitbag
