// Batched closing: exactly the descriptors handed over are closed, runs or not, and no later
// than the capacity says; the capacity follows the descriptor limit.
#include "core/closing_batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <vector>

namespace kitbag {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::vector<int> openSome(int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) fds.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  return fds;
}

TEST(ClosingBatch, ClosesWhatItHoldsAndNothingBetween) {
  const std::vector<int> fds = openSome(8);
  for (int fd : fds) ASSERT_GE(fd, 0);
  // Numbers 3 and 6 of the eight stay with their owner, in the middle of runs.
  {
    ClosingBatch batch(100);
    for (int i : {7, 0, 1, 2, 4, 5}) batch.add(UniqueFd(fds[i]));
    EXPECT_TRUE(isOpen(fds[0])) << "closed before the batch ended";
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(isOpen(fds[i]), i == 3 || i == 6) << "descriptor " << i << " of 8";
  }
  ::close(fds[3]);
  ::close(fds[6]);
}

TEST(ClosingBatch, AFullBatchIsClosedAtOnce) {
  const std::vector<int> fds = openSome(5);
  ClosingBatch batch(3);
  batch.add(UniqueFd(fds[0]));
  batch.add(UniqueFd(fds[1]));
  EXPECT_TRUE(isOpen(fds[1]));
  batch.add(UniqueFd(fds[2]));
  EXPECT_FALSE(isOpen(fds[0]) || isOpen(fds[1]) || isOpen(fds[2]));
  batch.add(UniqueFd(fds[3]));
  batch.add(UniqueFd());  // nothing to hold
  batch.add(UniqueFd(fds[4]));
  EXPECT_TRUE(isOpen(fds[3]) && isOpen(fds[4]));
  EXPECT_TRUE(batch.closeAll());
  EXPECT_FALSE(isOpen(fds[3]) || isOpen(fds[4]));
  EXPECT_FALSE(batch.closeAll()) << "an empty batch freed descriptors";
}

TEST(ClosingBatch, CapacityIsAQuarterOfTheDescriptorLimit) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const struct {
    rlim_t soft;
    std::size_t most, want;
  } cases[] = {{40, 64, 10}, {1024, 64, 64}, {3, 64, 1}};
  for (const auto& c : cases) {
    rlimit limit = saved;
    limit.rlim_cur = std::min(c.soft, saved.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur == c.soft) {
      EXPECT_EQ(closingCapacity(c.most), c.want) << "limit " << c.soft;
    }
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

}  // namespace
}  // namespace kitbag
