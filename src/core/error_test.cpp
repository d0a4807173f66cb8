/*
 * Checks that wrapping joins the texts while each cause stays reachable, and that a Result holds
 * either a value or an error.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace kitbag {
namespace {

TEST(Error, WrapKeepsCauseInspectable) {
  Error inner("exit status 3");
  Error outer = wrap("docker 命令未找到", inner);
  EXPECT_EQ(outer.text(), "docker 命令未找到: exit status 3");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), "exit status 3");
  // Two wraps make a chain of three: text() joins them all, root() follows the causes to the last.
  Error twice = wrap("failed to extract tar", wrap("failed to read tar header", Error("eof")));
  EXPECT_EQ(twice.text(), "failed to extract tar: failed to read tar header: eof");
  EXPECT_EQ(twice.root().text(), "eof");
  EXPECT_EQ(Error("plain").cause(), nullptr);
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 4;
  Result<int> bad = Error("nope");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 4);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "nope");
}

}  // namespace
}  // namespace kitbag
