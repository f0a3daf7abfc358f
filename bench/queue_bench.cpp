// Push+pop rates of the shared-memory queue against boost's fixed-size lock-free queue of the
// same capacity. Both live in shared mappings, so the multi-process runs compare like with like.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/lockfree/queue.hpp>

#include "norv/array_queue/array_queue.hpp"
#include "norv/shmem_utils/allocator.hpp"

namespace {

using Element = std::uint64_t;
constexpr std::uint64_t kCapacity = 1000;
constexpr int kProducers = 4;
constexpr std::uint64_t kPerProducer = 250000;

template <class T>
T* map_shared() {
  void* region = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) std::abort();
  return ::new (region) T;
}

class NorvQueue {
  using Queue = norv::queue::ArrayQueue<Element, norv::shmem::ShmemAlloc, norv::shmem::ShmemAlloc>;

 public:
  NorvQueue() : arena_(norv::shmem::ShmemAlloc::create(8388608, 1024).value()), queue_(make(arena_)) {}

  bool push(Element value) { return bool(queue_.push(value)); }
  bool pop(Element& value) {
    auto popped = queue_.pop();
    if (!popped) return false;
    value = popped.value();
    return true;
  }

 private:
  static Queue make(norv::shmem::ShmemAlloc arena) { return Queue::create(kCapacity, arena, arena).value(); }

  norv::shmem::ShmemAlloc arena_;
  Queue queue_;
};

class BoostQueue {
  using Queue = boost::lockfree::queue<Element, boost::lockfree::capacity<kCapacity>>;

 public:
  // With a compile-time capacity the nodes sit inside the object and are linked by index.
  BoostQueue() : queue_(map_shared<Queue>()) {}

  bool push(Element value) { return queue_->bounded_push(value); }
  bool pop(Element& value) { return queue_->pop(value); }

 private:
  Queue* queue_;
};

// One queue per kind for the whole run: the arena is never unmapped.
template <class Q>
Q& shared_queue() {
  static Q queue;
  return queue;
}

template <class Q>
void PushPopSingleThread(benchmark::State& state) {
  Q& queue = shared_queue<Q>();
  Element next = 0, out = 0;
  for (auto _ : state) {
    queue.push(next++);
    queue.pop(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

// Four forked producers wait for the start flag, then push; this process pops everything.
// Only the time from the start flag to the last pop counts.
template <class Q>
void FourProducerProcessesOneConsumer(benchmark::State& state) {
  Q& queue = shared_queue<Q>();
  static auto* start = map_shared<std::atomic<bool>>();
  for (auto _ : state) {
    start->store(false);
    std::vector<pid_t> producers;
    for (int p = 0; p < kProducers; ++p) {
      pid_t pid = ::fork();
      if (pid == 0) {
        while (!start->load(std::memory_order_acquire)) {
        }
        for (std::uint64_t i = 0; i < kPerProducer; ++i) {
          while (!queue.push(i)) {
          }
        }
        ::_exit(0);
      }
      producers.push_back(pid);
    }

    auto begin = std::chrono::steady_clock::now();
    start->store(true, std::memory_order_release);
    Element out = 0;
    for (std::uint64_t received = 0; received < kProducers * kPerProducer;) {
      if (queue.pop(out)) ++received;
    }
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    for (pid_t pid : producers) ::waitpid(pid, nullptr, 0);
  }
  state.SetItemsProcessed(state.iterations() * kProducers * kPerProducer);
}

BENCHMARK_TEMPLATE(PushPopSingleThread, NorvQueue);
BENCHMARK_TEMPLATE(PushPopSingleThread, BoostQueue);
BENCHMARK_TEMPLATE(FourProducerProcessesOneConsumer, NorvQueue)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(FourProducerProcessesOneConsumer, BoostQueue)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
