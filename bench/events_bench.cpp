// The trip of an audit event through shared memory: push_event (encode into the queue arena,
// push the handle) and the worker's take_event (pop, decode, free), in one process and with
// sixteen forked producers; and encoding straight into the arena against building the bytes
// in a heap vector first and copying them into the arena.
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "norv/audit/events/push.hpp"
#include "norv/audit/events/queue.hpp"
#include "norv/audit/events/serialized_event.hpp"
#include "norv/audit/timing/timing.hpp"

namespace {

using namespace norv::audit::events;

constexpr std::uint64_t kQueueMemory = 10485760;  // the defaults of a server
constexpr std::uint64_t kQueueCapacity = 1000;
constexpr int kProducers = 16;
constexpr std::uint64_t kPerProducer = 20000;

Event hundred_byte_select() {
  return Event{DmlRetrieveEvent{dml_retrieve::Select{std::string(100, 'q')}}, "alice", {1767225600, 123456789}};
}

template <class T>
T* map_shared(std::size_t count = 1) {
  void* region = ::mmap(nullptr, sizeof(T) * count, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) std::abort();
  return static_cast<T*>(region);
}

std::atomic<std::uint64_t>* taken = nullptr;
std::atomic<std::uint64_t>* waits = nullptr;
std::atomic<int>* finished = nullptr;  // producers that have pushed all their events

// A full queue's one-second wait ends once the consumer has emptied half the queue, so the
// run measures the queue and not the retry second; every such wait is counted.
void wait_for_room(std::chrono::nanoseconds duration) noexcept {
  waits->fetch_add(1);
  const std::uint64_t room_at = taken->load() + kQueueCapacity / 2;
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (taken->load() < room_at && std::chrono::steady_clock::now() < deadline) {
    timespec pause{0, 10000};
    nanosleep(&pause, nullptr);
  }
}

void set_up_queue() {
  static const bool ready = [] {
    if (!create_queue_allocator(kQueueMemory) || !create_event_queue(kQueueCapacity)) std::abort();
    set_consumer_running(true);
    taken = ::new (map_shared<std::atomic<std::uint64_t>>()) std::atomic<std::uint64_t>(0);
    waits = ::new (map_shared<std::atomic<std::uint64_t>>()) std::atomic<std::uint64_t>(0);
    finished = ::new (map_shared<std::atomic<int>>()) std::atomic<int>(0);
    norv::audit::timing::set_for_testing(nullptr, wait_for_room);
    return true;
  }();
  (void)ready;
}

void PushTakeOneProcess(benchmark::State& state) {
  set_up_queue();
  const Event event = hundred_byte_select();
  for (auto _ : state) {
    push_event(event);
    benchmark::DoNotOptimize(take_event());
  }
  state.counters["ns/event"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(PushTakeOneProcess);

std::uint64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(t.tv_nsec);
}

// Sixteen forked producers push while this process takes, decodes and frees. The argument is
// the rest of each producer between its pushes, in nanoseconds, as a backend does other work
// between statements: 0 floods the queue; a rest keeps the offered rate below what the one
// consumer drains.
void PushTakeSixteenProducers(benchmark::State& state) {
  set_up_queue();
  const auto pause = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t total = kProducers * kPerProducer;
  auto* latencies = map_shared<std::uint32_t>(total);
  std::vector<std::uint32_t> all;
  std::uint64_t wait_count = 0, dropped = 0;

  for (auto _ : state) {
    waits->store(0);
    finished->store(0);
    const std::uint64_t start = now_ns();
    for (int p = 0; p < kProducers; ++p) {
      if (::fork() == 0) {
        const Event event = hundred_byte_select();
        for (std::uint64_t n = 0; n < kPerProducer; ++n) {
          Event copy = event;
          const std::uint64_t before = now_ns();
          push_event(std::move(copy));
          const std::uint64_t after = now_ns();
          latencies[p * kPerProducer + n] = static_cast<std::uint32_t>(std::min<std::uint64_t>(after - before, UINT32_MAX));
          if (pause != 0) {
            timespec rest{0, static_cast<long>(pause)};
            nanosleep(&rest, nullptr);
          }
        }
        finished->fetch_add(1);
        ::_exit(0);
      }
    }
    // Until every producer has exited and the queue is empty: a dropped event ends no run.
    std::uint64_t received = 0;
    for (bool all_pushed = false;;) {
      if (take_event()) {
        ++received;
        taken->fetch_add(1);
        continue;
      }
      if (all_pushed) break;
      // A producer counts itself after its last push: one more look at the queue follows.
      all_pushed = finished->load() == kProducers;
    }
    const std::uint64_t end = now_ns();
    for (int p = 0; p < kProducers; ++p) ::wait(nullptr);
    dropped += total - received;
    state.SetIterationTime(static_cast<double>(end - start) / 1e9);
    all.insert(all.end(), latencies, latencies + total);
    wait_count += waits->load();
  }
  std::sort(all.begin(), all.end());
  auto percentile = [&](double q) { return static_cast<double>(all[static_cast<std::size_t>(q * (all.size() - 1))]); };
  state.counters["ns/event"] = benchmark::Counter(static_cast<double>(total * state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["push_p50_ns"] = percentile(0.50);
  state.counters["push_p99_ns"] = percentile(0.99);
  state.counters["push_p999_ns"] = percentile(0.999);
  state.counters["full_waits"] = static_cast<double>(wait_count);
  state.counters["dropped"] = static_cast<double>(dropped);
  ::munmap(latencies, sizeof(std::uint32_t) * total);
}
BENCHMARK(PushTakeSixteenProducers)->Arg(0)->Arg(50000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The reference: the bytes first go to a heap vector, which is then copied into the arena.
struct HeapSink {
  std::vector<std::uint8_t> bytes;
  norv::Result<void, norv::IoError> write_all(std::span<const std::byte> data) {
    const std::size_t old_size = bytes.size();
    bytes.resize(old_size + data.size());
    std::memcpy(bytes.data() + old_size, data.data(), data.size());
    return {};
  }
};

// The argument is the room reserved before encoding: 0 grows the buffer from nothing; 1024
// shows the cost once a buffer's first block is used whole, as the arena hands out at least one
// minimal block (1024 bytes) whatever is asked for.
void EncodeIntoArena(benchmark::State& state) {
  set_up_queue();
  const Event event = hundred_byte_select();
  const auto reserved = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    SerializedEvent serialized(*queue_allocator());
    if (reserved != 0 && !serialized.buffer().try_reserve(reserved)) std::abort();
    if (!encode_event(event, serialized.buffer())) std::abort();
    benchmark::DoNotOptimize(serialized.bytes().data());
  }
}
BENCHMARK(EncodeIntoArena)->Arg(0)->Arg(1024);

void EncodeViaHeapVectorThenCopy(benchmark::State& state) {
  set_up_queue();
  const Event event = hundred_byte_select();
  for (auto _ : state) {
    HeapSink heap;
    if (!encode_event(event, heap)) std::abort();
    SerializedEvent serialized(*queue_allocator());
    if (!serialized.buffer().write_all(std::as_bytes(std::span(heap.bytes)))) std::abort();
    benchmark::DoNotOptimize(serialized.bytes().data());
  }
}
BENCHMARK(EncodeViaHeapVectorThenCopy);


}  // namespace

BENCHMARK_MAIN();
