#include "cmd/progress.h"

#include <gtest/gtest.h>

namespace kitbag::cmd {
namespace {

TEST(Progress, Durations) {
  const std::pair<long, const char*> cases[] = {
      {0, "0:00"},       {42, "0:42"},      {365, "6:05"}, {3599, "59:59"},
      {3600, "1:00:00"}, {3723, "1:02:03"}, {-5, "0:00"},  {360000, "100:00:00"},
  };
  for (const auto& [secs, want] : cases) {
    EXPECT_EQ(clockDuration(std::chrono::seconds(secs)), want) << secs;
  }
}

TEST(Progress, Bytes) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {10 * 1024, "10 KiB"},
      {312LL << 20, "312 MiB"},
      {98LL << 20, "98 MiB"},
      {(1LL << 30) + (1LL << 28), "1.2 GiB"},  // 1.25 rounds to even
      {1023LL << 20, "1023 MiB"},
      {5LL << 40, "5.0 TiB"},
      {-1, "0 B"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(binaryBytes(n), want) << n;
}

TEST(Progress, Counts) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},        {999, "999"},      {1000, "1,000"},
      {1204, "1,204"}, {60000, "60,000"}, {1234567, "1,234,567"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(groupedCount(n), want) << n;
}

}  // namespace
}  // namespace kitbag::cmd
