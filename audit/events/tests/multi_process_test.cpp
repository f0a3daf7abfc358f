#include <array>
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

// Each producer stays at most this many events ahead of the consumer, so that sixteen of them
// never fill the queue: the test is about every event arriving, not about the waits for room,
// which the in-process tests cover.
constexpr std::uint64_t kWindow = kQueueCapacity / (2 * kProducers);

// Per producer, the events the consumer has taken so far.
std::atomic<std::uint64_t>* taken = nullptr;

void wait_for_window(std::uint32_t producer, std::uint64_t n) {
  while (n - taken[producer].load() >= kWindow) {
    timespec pause{0, 20000};
    nanosleep(&pause, nullptr);
  }
}

using QueueAcrossProcesses = QueueTest;

TEST_F(QueueAcrossProcesses, EveryEventOfSixteenProducersArrivesOnceAndEqualAndTheArenaEndsEmpty) {
  auto* counters = norv::testing::map_shared<std::array<std::atomic<std::uint64_t>, kProducers>>();
  taken = counters->data();
  std::vector<pid_t> producers;
  for (std::uint32_t p = 0; p < kProducers; ++p) {
    producers.push_back(norv::testing::spawn([p] {
      for (std::uint64_t n = 0; n < kPerProducer; ++n) {
        wait_for_window(p, n);
        push_event(nth_event(p, n));
      }
      // A wait for room would show that the queue filled up after all.
      return hostsim::testing::take_reports().empty() && sleeps.empty() ? 0 : 1;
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
    ++received;
    // Each producer's events come in the order it pushed them, each one exactly as pushed.
    const std::uint32_t p = event->timestamp.tv_nsec;
    if (p >= kProducers || *event != nth_event(p, next[p])) {
      if (++unexpected <= 5) ADD_FAILURE() << "unexpected " << debug_rendering(*event);
      if (p >= kProducers) continue;
      next[p] = static_cast<std::uint64_t>(event->timestamp.tv_sec);  // keeps the producer going
    }
    taken[p].store(++next[p]);
  }

  for (pid_t pid : producers) EXPECT_EQ(norv::testing::wait_for_exit(pid), 0) << "a producer warned";
  EXPECT_EQ(received, kProducers * kPerProducer);
  EXPECT_EQ(unexpected, 0u);
  for (std::uint32_t p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kPerProducer) << "producer " << p;
  EXPECT_EQ(take_event(), std::nullopt);
  EXPECT_EQ(arena().free_bytes(), free_with_empty_queue);
  norv::testing::unmap_shared(counters);
}

}  // namespace
}  // namespace norv::audit::events::testing
