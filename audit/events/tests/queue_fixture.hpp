// The process's one queue arena and event queue, a host that records reports, and a wall clock
// and sleeper that the test controls: a retry second passes at once and is counted.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "norv/audit/events/queue.hpp"
#include "norv/audit/timing/timing.hpp"
#include "testing/in_process.hpp"

namespace norv::audit::events::testing {

inline constexpr std::uint64_t kQueueMemory = 8 << 20;
inline constexpr std::uint64_t kQueueCapacity = 1024;

inline std::timespec test_now{1767225600, 0};
inline std::vector<std::chrono::nanoseconds> sleeps;
// Runs at each sleep with the number of sleeps so far: the worker's side of a wait.
inline std::function<void(std::size_t)> on_sleep;

inline std::timespec test_clock() noexcept { return test_now; }
inline void test_sleep(std::chrono::nanoseconds duration) noexcept {
  sleeps.push_back(duration);
  if (on_sleep) on_sleep(sleeps.size());
}

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostsim::testing::init_process();
    ASSERT_TRUE(create_queue_allocator(kQueueMemory));
    ASSERT_TRUE(create_event_queue(kQueueCapacity));
    set_consumer_running(true);
    timing::set_for_testing(test_clock, test_sleep);
    test_now = {1767225600, 0};
    sleeps.clear();
    on_sleep = nullptr;
    while (take_event()) {
    }
    hostsim::testing::take_reports();
    free_with_empty_queue = queue_allocator()->free_bytes();
  }

  void TearDown() override {
    on_sleep = nullptr;
    timing::set_for_testing(nullptr, nullptr);
  }

  static const shmem::ShmemAlloc& arena() { return *queue_allocator(); }

  std::uint64_t free_with_empty_queue = 0;
};

}  // namespace norv::audit::events::testing
