/*
 * Checks the path functions with tables of inputs and exact results, without touching the file
 * system.
 */
#include "core/path.h"

#include <gtest/gtest.h>

namespace kitbag {
namespace {

struct CleanCase {
  const char* in;
  const char* want;
};

// The rows with ".." cover its three outcomes: "a/../b" cancels a name, "../a" keeps the "..", and
// "/../a" drops it at the root.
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
    // The braces below initialise this list in place, so its backing array lives as long as
    // `cases`; copying the list would not extend that.
    std::initializer_list<std::string_view> parts;
    const char* want;
  };
  // "a/" and "/b/" join as "a///b/" before cleaning. Empty parts alone give "" and not ".",
  // because cleanPath is then not called.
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

TEST(SplitPath, Table) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(splitPath(""), V{});
  EXPECT_EQ(splitPath("/"), V{});
  EXPECT_EQ(splitPath("a"), V{"a"});
  EXPECT_EQ(splitPath("/a//b/"), (V{"a", "b"}));
  // Splitting does not clean, so "." and ".." come back as elements.
  EXPECT_EQ(splitPath("./a/../b"), (V{".", "a", "..", "b"}));
}

TEST(RelativePath, Lexical) {
  struct Case {
    std::string base, target;
    std::optional<std::string> want;
  };
  // From "../a" to "../../x" the first ".." is shared, "a" costs one "..", and "../x" is appended.
  // From "../a" to "x" the base's ".." is unshared, so there is no answer.
  const std::vector<Case> cases = {
      {"/a/b", "/a/b", "."},          {"/a/b", "/a/b/c", "c"},     {"/a/b", "/a/x", "../x"},
      {"/a/b", "/x", "../../x"},      {"a", "a/b", "b"},           {".", "x", "x"},
      {".", "../x", "../x"},          {"/", "/etc", "etc"},        {"a", "/a", std::nullopt},
      {"../a", "../../x", "../../x"}, {"../a", "x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(relativePath(c.base, c.target), c.want) << c.base << " " << c.target;
  }
}

}  // namespace
}  // namespace kitbag
