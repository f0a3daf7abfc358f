#include "norv/core/bounded_wait.hpp"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>

namespace norv {

namespace {

std::atomic<std::int64_t> limit_ns{kSharedWaitLimit.count()};

constexpr std::uint32_t kPauseRounds = 64;
constexpr std::uint32_t kYieldRounds = 64;
// Yields are cheap: the clock is read once per this many of them.
constexpr std::uint32_t kYieldsPerCheck = 8;
// Sleeps double from the first up to the longest; short enough that a wait whose state frees
// up is not kept long, and that the limit is not overshot by much.
constexpr std::chrono::microseconds kFirstSleep{10};
constexpr std::chrono::microseconds kLongestSleep{1000};

void sleep_for(std::chrono::nanoseconds duration) noexcept {
  timespec pause{static_cast<time_t>(duration.count() / 1'000'000'000), static_cast<long>(duration.count() % 1'000'000'000)};
  ::nanosleep(&pause, nullptr);
}

}  // namespace

std::chrono::nanoseconds shared_wait_limit() noexcept {
  return std::chrono::nanoseconds(limit_ns.load(std::memory_order_relaxed));
}

void set_shared_wait_limit(std::chrono::nanoseconds limit) noexcept {
  limit_ns.store(limit.count(), std::memory_order_relaxed);
}

bool WaitDeadline::passed() noexcept {
  // steady_clock is CLOCK_MONOTONIC, read without a system call.
  auto now = std::chrono::steady_clock::now();
  if (!deadline_) {
    deadline_ = now + limit_;
    return limit_ <= std::chrono::nanoseconds::zero();
  }
  return now >= *deadline_;
}

bool SharedWait::wait() noexcept {
  const std::uint32_t round = rounds_;
  if (round < UINT32_MAX) ++rounds_;
  if (round < kPauseRounds) {
    spin_wait_hint();
    return true;
  }
  if (round < kPauseRounds + kYieldRounds) {
    if ((round - kPauseRounds) % kYieldsPerCheck == 0 && deadline_.passed()) {
      // A wait that gave up stays given up: every later round reads the clock.
      rounds_ = kPauseRounds + kYieldRounds;
      return false;
    }
    ::sched_yield();
    return true;
  }
  if (deadline_.passed()) return false;
  const std::uint32_t doublings = std::min<std::uint32_t>(round - kPauseRounds - kYieldRounds, 7);
  sleep_for(std::min<std::chrono::nanoseconds>(kFirstSleep * (1u << doublings), kLongestSleep));
  return true;
}

}  // namespace norv
