/*
 * Runs one queue and one arena across several processes, with eight producers sending numbered
 * messages in arena buffers. In the first test the parent is the only consumer, so it can demand
 * every sequence number in turn. In the second, three child processes compete for the messages and
 * record each arrival in shared counters, which the parent reads after they exit. Arena and queue
 * are created before the children are spawned, and both tests end by comparing the arena's free
 * bytes with the starting figure.
 */
#include <sched.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "norv/testing/child_process.hpp"

#include "norv/alloc_collections/alloc_vec.hpp"
#include "norv/array_queue/array_queue.hpp"
#include "norv/shmem_utils/allocator.hpp"

namespace norv::queue {
namespace {

using shmem::ShmemAlloc;
using Buffer = alloc::AllocVec<std::uint8_t, ShmemAlloc>;
using BufferQueue = ArrayQueue<Buffer, ShmemAlloc, ShmemAlloc>;

constexpr std::uint32_t kProducers = 8;
constexpr std::uint64_t kPerProducer = 100000;

struct Message {
  std::uint32_t producer;
  std::uint64_t sequence;
};

bool encode(const Message& message, Buffer& buffer) {
  // The fields are packed as 4 + 8 bytes, without the padding that Message may have between them;
  // decode reads the same offsets.
  std::array<std::byte, 12> bytes;
  std::memcpy(bytes.data(), &message.producer, 4);
  std::memcpy(bytes.data() + 4, &message.sequence, 8);
  return bool(buffer.write_all(bytes));
}

Message decode(const Buffer& buffer) {
  Message message{};
  std::memcpy(&message.producer, buffer.data(), 4);
  std::memcpy(&message.sequence, buffer.data() + 4, 8);
  return message;
}

// Exit status 0 when every message went in; each buffer is taken from the arena here and
// given back by the consumer.
int produce(BufferQueue& queue, ShmemAlloc arena, std::uint32_t producer) {
  for (std::uint64_t sequence = 0; sequence < kPerProducer; ++sequence) {
    Buffer buffer = Buffer::new_in(arena);
    if (!encode({producer, sequence}, buffer)) return 1;
    for (;;) {
      auto pushed = queue.push(std::move(buffer));
      if (pushed) break;
      // The push moved the buffer out even though the queue was full, so it must be taken back
      // from the error before the next attempt.
      buffer = std::move(pushed.error().element);
      ::sched_yield();
    }
  }
  return 0;
}

TEST(QueueAcrossProcesses, EveryElementArrivesOnceInProducerOrderAndTheArenaIsEmptyAfterwards) {
  // 800,000 messages pass through 4 MiB, so the run can only finish if buffers given back by the
  // consumer are reused by the producers.
  ShmemAlloc arena = ShmemAlloc::create(4 << 20, 1024).value();
  const std::uint64_t all_free = arena.free_bytes();
  {
    BufferQueue queue = BufferQueue::create(1000, arena, arena).value();

    std::vector<pid_t> producers;
    for (std::uint32_t p = 0; p < kProducers; ++p) {
      producers.push_back(norv::testing::spawn([&, p] { return produce(queue, arena, p); }));
    }

    std::array<std::uint64_t, kProducers> next{};
    std::uint64_t received = 0, out_of_order = 0, foreign = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (received < kProducers * kPerProducer && std::chrono::steady_clock::now() < deadline) {
      auto popped = queue.pop();
      if (!popped) {
        ::sched_yield();
        continue;
      }
      Message message = decode(popped.value());
      // Counted before the checks, so a foreign message also brings the loop nearer its end.
      ++received;
      if (message.producer >= kProducers || popped.value().size() != 12) {
        ++foreign;
        continue;
      }
      if (message.sequence != next[message.producer]) ++out_of_order;
      // Resuming from the number received makes one gap count once: 0, 1, 3, 4 gives a single
      // out_of_order.
      next[message.producer] = message.sequence + 1;
    }

    for (pid_t pid : producers) EXPECT_EQ(norv::testing::wait_for_exit(pid), 0) << "producer " << pid;
    EXPECT_EQ(received, kProducers * kPerProducer);
    EXPECT_EQ(out_of_order, 0u);
    EXPECT_EQ(foreign, 0u);
    // The last sequence is 99,999, so each entry must end at 100,000.
    for (std::uint64_t last : next) EXPECT_EQ(last, kPerProducer);
    EXPECT_FALSE(queue.pop());
  }
  // The queue's own two blocks return only when the scope above closes, so this comparison has to
  // come after it.
  EXPECT_EQ(arena.free_bytes(), all_free);
}

// What the consumer processes record: how often each message arrived, and how many did.
struct Deliveries {
  std::atomic<std::uint8_t> seen[kProducers][kPerProducer];
  std::atomic<std::uint64_t> received;
};

// Exit status 0 when this consumer saw each producer's messages in increasing order.
int consume(BufferQueue& queue, Deliveries& deliveries) {
  // A lower bound and not an exact expectation, as other consumers take the messages in between:
  // 0, 4, 9 is fine, but a 7 after the 9 returns 3.
  std::array<std::uint64_t, kProducers> next{};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The total is shared by all consumers, so each one stops when together they have taken
  // everything, however few it took itself.
  while (deliveries.received.load() < kProducers * kPerProducer) {
    if (std::chrono::steady_clock::now() > deadline) return 1;
    auto popped = queue.pop();
    if (!popped) {
      ::sched_yield();
      continue;
    }
    Message message = decode(popped.value());
    // Both values index the seen table below, so they are checked first.
    if (message.producer >= kProducers || message.sequence >= kPerProducer) return 2;
    if (message.sequence < next[message.producer]) return 3;
    next[message.producer] = message.sequence + 1;
    deliveries.seen[message.producer][message.sequence].fetch_add(1);
    deliveries.received.fetch_add(1);
  }
  return 0;
}

TEST(QueueAcrossProcesses, ConsumersInSeveralProcessesTakeEveryElementExactlyOnce) {
  constexpr int kConsumers = 3;
  ShmemAlloc arena = ShmemAlloc::create(4 << 20, 1024).value();
  const std::uint64_t all_free = arena.free_bytes();
  auto* deliveries = norv::testing::map_shared<Deliveries>();
  {
    BufferQueue queue = BufferQueue::create(1000, arena, arena).value();
    std::vector<pid_t> children;
    for (std::uint32_t p = 0; p < kProducers; ++p) {
      children.push_back(norv::testing::spawn([&, p] { return produce(queue, arena, p); }));
    }
    for (int c = 0; c < kConsumers; ++c) {
      children.push_back(norv::testing::spawn([&] { return consume(queue, *deliveries); }));
    }
    for (pid_t pid : children) EXPECT_EQ(norv::testing::wait_for_exit(pid), 0) << "child " << pid;
    std::uint64_t not_once = 0;
    for (const auto& producer : deliveries->seen) {
      // Counts lost messages (0) as well as repeated ones (2 or more); the total alone would miss
      // one of each cancelling out.
      for (const auto& count : producer) not_once += count.load() != 1;
    }
    EXPECT_EQ(not_once, 0u);
    EXPECT_FALSE(queue.pop());
  }
  EXPECT_EQ(arena.free_bytes(), all_free);
  norv::testing::unmap_shared(deliveries);
}

}  // namespace
}  // namespace norv::queue
