#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norv/audit/events/push.hpp"
#include "norv/audit/events/render.hpp"
#include "norv/audit/events/queue.hpp"
#include "norv/testing/child_process.hpp"
#include "queue_fixture.hpp"

namespace norv::audit::events::testing {
namespace {

constexpr std::uint32_t kProducers = 16;
constexpr std::uint64_t kPerProducer = 100000;

// The event a producer pushes as its n-th: its numbers are in the time, its text and its user.
Event nth_event(std::uint32_t producer, std::uint64_t n) {
  return Event{DmlRetrieveEvent{dml_retrieve::Select{fmt::format("select * from t{} where id = {}", producer, n)}},
               fmt::format("user{}", producer), Timestamp{static_cast<std::int64_t>(n), producer}};
}

// Events taken so far, counted by the consumer for the producers' waits.
std::atomic<std::uint64_t>* taken = nullptr;

// A producer's retry second ends early once the consumer has taken as many events as there
// are producers, so that the test runs at the consumer's pace; a producer that loses the race
// for the freed slots many times in a row on a loaded machine still waits its real second.
void wait_for_progress(std::chrono::nanoseconds duration) noexcept {
  const std::uint64_t seen = taken->load();
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (taken->load() < seen + kProducers && std::chrono::steady_clock::now() < deadline) {
    timespec pause{0, 20000};
    nanosleep(&pause, nullptr);
  }
}

using QueueAcrossProcesses = QueueTest;

TEST_F(QueueAcrossProcesses, EveryEventOfSixteenProducersArrivesOnceAndEqualAndTheArenaEndsEmpty) {
  taken = norv::testing::map_shared<std::atomic<std::uint64_t>>();
  std::vector<pid_t> producers;
  for (std::uint32_t p = 0; p < kProducers; ++p) {
    producers.push_back(norv::testing::spawn([p] {
      timing::set_for_testing(nullptr, wait_for_progress);
      for (std::uint64_t n = 0; n < kPerProducer; ++n) push_event(nth_event(p, n));
      return hostsim::testing::take_reports().empty() ? 0 : 1;
    }));
  }

  std::vector<std::uint64_t> next(kProducers, 0);
  std::uint64_t received = 0, unexpected = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (received < kProducers * kPerProducer && std::chrono::steady_clock::now() < deadline) {
    std::optional<Event> event = take_event();
    if (!event) {
      sched_yield();
      continue;
    }
    taken->fetch_add(1);
    ++received;
    // Each producer's events come in the order it pushed them, each one exactly as pushed.
    const std::uint32_t p = event->timestamp.tv_nsec;
    if (p >= kProducers || *event != nth_event(p, next[p])) {
      if (++unexpected <= 5) ADD_FAILURE() << "unexpected " << debug_rendering(*event);
      continue;
    }
    ++next[p];
  }

  for (pid_t pid : producers) EXPECT_EQ(norv::testing::wait_for_exit(pid), 0) << "a producer warned";
  EXPECT_EQ(received, kProducers * kPerProducer);
  EXPECT_EQ(unexpected, 0u);
  for (std::uint32_t p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kPerProducer) << "producer " << p;
  EXPECT_EQ(take_event(), std::nullopt);
  EXPECT_EQ(arena().free_bytes(), free_with_empty_queue);
  norv::testing::unmap_shared(taken);
}

}  // namespace
}  // namespace norv::audit::events::testing
