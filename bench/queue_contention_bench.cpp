// The event queue against the textbook bounded MPMC queue, both in one queue arena, with 1 to
// 16 forked producers and this process as the one consumer:
//   QueueAlone: empty event buffers (the 64-byte element moves, nothing is allocated);
//   QueueMidway: one producer, the queue kept between 64 and 512 elements, so that neither
//               side meets the full or empty test: push and pop alone;
//   EventPath:  each producer allocates and encodes a select event, the consumer reads it
//               back and frees it, as the hooks and the worker do; the event is either exactly
//               one 1 KiB arena block or carries a 1 KiB query text (1068 bytes encoded).
// sleeps_per_1000 counts how often the arena's lock reaches its 1 µs sleep.
// Producers that find the queue full yield and try again.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "event_shape.hpp"
#include "forked_run.hpp"
#include "norv/array_queue/array_queue.hpp"
#include "norv/shmem_utils/allocator.hpp"
#include "sleep_count.hpp"
#include "vyukov_queue.hpp"

namespace {

using norv::bench::EventBuffer;
using norv::shmem::ShmemAlloc;

constexpr std::uint64_t kQueueMemory = 10485760;
constexpr std::uint64_t kMinimalBlock = 1024;
constexpr std::uint64_t kTotalElements = 240000;

ShmemAlloc queue_arena() {
  static ShmemAlloc arena = ShmemAlloc::create(kQueueMemory, kMinimalBlock).value();
  return arena;
}

class NorvQueue {
  using Queue = norv::queue::ArrayQueue<EventBuffer, ShmemAlloc, ShmemAlloc>;

 public:
  NorvQueue() : queue_(Queue::create(1000, queue_arena(), queue_arena()).value()) {}

  bool push(EventBuffer& buffer) {
    auto pushed = queue_.push(std::move(buffer));
    if (pushed) return true;
    buffer = std::move(pushed.error().element);
    return false;
  }
  bool pop(EventBuffer& out) {
    auto popped = queue_.pop();
    if (!popped) return false;
    out = std::move(popped).value();
    return true;
  }

 private:
  Queue queue_;
};

// The textbook queue needs a power of two: 1024 cells against the event queue's 1000 slots.
class TextbookQueue {
 public:
  TextbookQueue() : queue_(1024, queue_arena()) {}

  bool push(EventBuffer& buffer) { return queue_.push(buffer); }
  bool pop(EventBuffer& out) { return queue_.pop(out); }

 private:
  norv::bench::VyukovQueue<EventBuffer, ShmemAlloc> queue_;
};

// One queue of each kind for the whole run: the arena is never unmapped.
template <class Q>
Q& shared_queue() {
  static Q queue;
  return queue;
}

template <class Q>
void push_until_taken(Q& queue, EventBuffer& buffer) {
  while (!queue.push(buffer)) ::sched_yield();
}

template <class Q, class Produce, class Consume>
void run_producers(benchmark::State& state, Produce produce, Consume consume) {
  Q& queue = shared_queue<Q>();
  const int producers = static_cast<int>(state.range(0));
  const std::uint64_t per_producer = kTotalElements / producers;
  const std::uint64_t total = per_producer * producers;
  double seconds = 0;
  norv::bench::reset_sleeps();
  for (auto _ : state) {
    const double run = norv::bench::run_forked(
        producers,
        [&](int) {
          for (std::uint64_t i = 0; i < per_producer; ++i) {
            EventBuffer buffer = produce();
            push_until_taken(queue, buffer);
          }
        },
        [&] {
          EventBuffer out = EventBuffer::new_in(queue_arena());
          for (std::uint64_t received = 0; received < total;) {
            if (queue.pop(out)) {
              consume(out);
              ++received;
            }
          }
        });
    state.SetIterationTime(run);
    seconds += run;
  }
  state.SetItemsProcessed(state.iterations() * total);
  state.counters["ns_per_element"] = seconds * 1e9 / double(state.iterations() * total);
  state.counters["sleeps_per_1000"] = double(norv::bench::sleeps_since_reset()) * 1000 / double(state.iterations() * total);
}

template <class Q>
void QueueAlone(benchmark::State& state) {
  run_producers<Q>(
      state, [] { return EventBuffer::new_in(queue_arena()); }, [](EventBuffer& out) { benchmark::DoNotOptimize(out); });
}

// Each side publishes its count every 64 elements; the producer waits while 448 are queued,
// the consumer until the next 64 are in, so no push finds the queue full and no pop empty.
template <class Q>
void QueueMidway(benchmark::State& state) {
  struct Counts {
    alignas(128) std::atomic<std::uint64_t> pushed;
    alignas(128) std::atomic<std::uint64_t> popped;
  };
  static Counts* counts = norv::bench::map_shared<Counts>();
  constexpr std::uint64_t kStep = 64, kMostQueued = 448;
  Q& queue = shared_queue<Q>();
  double seconds = 0;
  for (auto _ : state) {
    counts->pushed.store(0);
    counts->popped.store(0);
    const double run = norv::bench::run_forked(
        1,
        [&](int) {
          for (std::uint64_t i = 0; i < kTotalElements; ++i) {
            if (i % kStep == 0) {
              counts->pushed.store(i, std::memory_order_release);
              while (i - counts->popped.load(std::memory_order_acquire) > kMostQueued) norv::bench::pause_once();
            }
            EventBuffer buffer = EventBuffer::new_in(queue_arena());
            if (!queue.push(buffer)) std::abort();
          }
          counts->pushed.store(kTotalElements, std::memory_order_release);
        },
        [&] {
          EventBuffer out = EventBuffer::new_in(queue_arena());
          for (std::uint64_t i = 0; i < kTotalElements; ++i) {
            if (i % kStep == 0) {
              counts->popped.store(i, std::memory_order_release);
              const std::uint64_t needed = std::min(i + kStep, kTotalElements);
              while (counts->pushed.load(std::memory_order_acquire) < needed) norv::bench::pause_once();
            }
            if (!queue.pop(out)) std::abort();
            benchmark::DoNotOptimize(out);
          }
        });
    state.SetIterationTime(run);
    seconds += run;
  }
  state.SetItemsProcessed(state.iterations() * kTotalElements);
  state.counters["ns_per_element"] = seconds * 1e9 / double(state.iterations() * kTotalElements);
}

template <class Q>
void EventPath(benchmark::State& state) {
  // The encoding adds 44 bytes to the query text with this user name.
  const std::string query = "SELECT " + std::string(state.range(1) - 7, 'x');
  const std::string user = "auditor";
  run_producers<Q>(
      state,
      [&] {
        EventBuffer buffer = EventBuffer::new_in(queue_arena());
        if (!norv::bench::encode_select(buffer, query, user)) std::abort();
        return buffer;
      },
      [](EventBuffer& out) {
        benchmark::DoNotOptimize(norv::bench::decode_select(out));
        out = EventBuffer::new_in(queue_arena());
      });
}

void producer_counts(benchmark::internal::Benchmark* bench) {
  bench->ArgName("producers")->Arg(1)->Arg(4)->Arg(8)->Arg(16);
  norv::bench::measured_runs(bench);
}

void producers_and_texts(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"producers", "text"})->ArgsProduct({{1, 4, 8, 16}, {980, 1024}});
  norv::bench::measured_runs(bench);
}

BENCHMARK_TEMPLATE(QueueAlone, NorvQueue)->Apply(producer_counts);
BENCHMARK_TEMPLATE(QueueAlone, TextbookQueue)->Apply(producer_counts);
BENCHMARK_TEMPLATE(QueueMidway, NorvQueue)->Apply(norv::bench::measured_runs);
BENCHMARK_TEMPLATE(QueueMidway, TextbookQueue)->Apply(norv::bench::measured_runs);
BENCHMARK_TEMPLATE(EventPath, NorvQueue)->Apply(producers_and_texts);
BENCHMARK_TEMPLATE(EventPath, TextbookQueue)->Apply(producers_and_texts);

}  // namespace

BENCHMARK_MAIN();
