#include "core/path.h"

#include <gtest/gtest.h>

namespace kitbag {
namespace {

struct CleanCase {
  const char* in;
  const char* want;
};

TEST(CleanPath, Table) {
  const CleanCase cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//", "/"},
      {"a/b", "a/b"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a/b/", "a/b"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"../a", "../a"},
      {"../../a", "../../a"},
      {"a/../../b", "../b"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/../..", "/"},
      {"x/y/../../..", ".."},
      {"a/b/../c/./d/", "a/c/d"},
      {"..", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << "in=" << c.in;
}

TEST(JoinPath, Table) {
  struct Case {
    std::initializer_list<std::string_view> parts;
    const char* want;
  };
  const Case cases[] = {
      {{"/srv/b", "dependency", "image", "k0s.coredns.tar"},
       "/srv/b/dependency/image/k0s.coredns.tar"},
      {{"/srv/b", "/x"}, "/srv/b/x"},
      {{"d", "/"}, "d"},
      {{"d", "."}, "d"},
      {{"d", "./"}, "d"},
      {{"d", "../x"}, "x"},
      {{"d", "../../x"}, "../x"},
      {{"./out", "dependency", "bin"}, "out/dependency/bin"},
      {{"", "a", "", "b"}, "a/b"},
      {{"", ""}, ""},
      {{}, ""},
      {{"/", ".."}, "/"},
      {{"a/", "/b/"}, "a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(joinPath(c.parts), c.want);
}

TEST(ParentPath, Table) {
  EXPECT_EQ(parentPath("a/b"), "a");
  EXPECT_EQ(parentPath("a"), ".");
  EXPECT_EQ(parentPath("/a"), "/");
  EXPECT_EQ(parentPath("/a/b/c"), "/a/b");
}

}  // namespace
}  // namespace kitbag
