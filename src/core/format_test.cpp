/*
 * These tests pin the exact text that format and quote produce: filled placeholders, a record
 * dump, marks for mismatched arguments, and escapes. The %#v test expects the text that dumpRecord
 * builds for a Sample.
 */
#include "core/format.h"

#include <gtest/gtest.h>

namespace kitbag {
namespace {

struct Sample {
  std::vector<std::string> Fallbacks;
  bool Force;
  std::string Save;
};

// The type name, outer braces and separators are written by hand, so a field added to Sample
// appears in a dump only once it is added here too.
std::string dumpRecord(const Sample& s) {
  return "sample{" + dumpField("Fallbacks", dumpValue(s.Fallbacks)) + ", " +
         dumpField("Force", dumpValue(s.Force)) + ", " + dumpField("Save", dumpValue(s.Save)) + "}";
}

TEST(Format, Placeholders) {
  EXPECT_EQ(format("开始获取镜像: %s", std::string("a/b:1")), "开始获取镜像: a/b:1");
  EXPECT_EQ(format("count %d", 3), "count 3");
  EXPECT_EQ(format("%d%%", 50), "50%");
  EXPECT_EQ(format("err: %v", Error("exit status 1")), "err: exit status 1");
  EXPECT_EQ(format("%v and %v", true, 7), "true and 7");
  EXPECT_EQ(format("%s -> %s", "a", "b"), "a -> b");
  EXPECT_EQ(format("no placeholders"), "no placeholders");
  // The empty last argument still uses up its %s, so no EXTRA mark is expected.
  EXPECT_EQ(format("unknown command %q for %q%s", "mak", "kitbag", ""),
            "unknown command \"mak\" for \"kitbag\"");
}

TEST(Format, RecordDumpNamesTypeAndFieldsInOrder) {
  Sample s{{"x/y:1", ""}, true, "/tmp/a.tar"};
  EXPECT_EQ(format("opt = %#v", s),
            "opt = sample{Fallbacks:{\"x/y:1\", \"\"}, Force:true, Save:\"/tmp/a.tar\"}");
}

TEST(Format, MismatchIsVisible) {
  EXPECT_EQ(format("%s %s", "a"), "a %!s(MISSING)");
  EXPECT_EQ(format("x", 1), "x%!(EXTRA 1)");
  EXPECT_EQ(format("%d", "a"), "%!d(a)");
}

TEST(Quote, Escapes) {
  struct Case {
    std::string_view in;
    const char* want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\tnl\n", "\"tab\\tnl\\n\""},
      {"\a\b\f\r\v", "\"\\a\\b\\f\\r\\v\""},
      {std::string_view("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"中文", "\"中文\""},
      {"\xff", "\"\\xff\""},
      {"\xc2\x85", "\"\\u0085\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want);
}

}  // namespace
}  // namespace kitbag
