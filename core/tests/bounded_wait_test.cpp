#include "norv/core/bounded_wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "norv/testing/wait_limit.hpp"

namespace norv {
namespace {

using namespace std::chrono_literals;
using norv::testing::ScopedWaitLimit;
using norv::testing::time_of;

TEST(SharedWait, GivesUpOnceTheLimitInForceHasRunOutAndNotBefore) {
  EXPECT_EQ(shared_wait_limit(), 1s);
  {
    ScopedWaitLimit limit(50ms);
    SharedWait wait;
    unsigned rounds = 0;
    auto elapsed = time_of([&] {
      while (wait.wait()) ++rounds;
    });
    EXPECT_GE(elapsed, 50ms);
    // Far above the limit: only a wait that ignores it, or sleeps far too long, takes this.
    EXPECT_LT(elapsed, 2s);
    // The early rounds are pauses, which never read the clock: a state that frees up is seen at
    // once, however slow a loaded machine makes the yields after them.
    EXPECT_GT(rounds, 64u);
    EXPECT_FALSE(wait.wait());
  }
  EXPECT_EQ(shared_wait_limit(), 1s);
}

TEST(WaitDeadline, StartsAtTheFirstCheck) {
  WaitDeadline deadline(30ms);
  // Time before the first check does not count.
  std::this_thread::sleep_for(40ms);
  EXPECT_FALSE(deadline.passed());
  std::this_thread::sleep_for(40ms);
  EXPECT_TRUE(deadline.passed());
  EXPECT_TRUE(WaitDeadline(0ns).passed());
}

}  // namespace
}  // namespace norv
