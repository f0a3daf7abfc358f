// The whole path of an audited SELECT as a server process runs it: the host calls
// DmlSelect_hook with the query text, the extension's hook takes the session's user name from
// the host, the time, and queues the event (encoded into the queue arena, then pushed). 1 to 16
// forked producers fire the hook; this process is the worker's side, taking each event
// (take_event decodes it and gives its buffer back). Query texts of 100 bytes and 1 KiB.
// The host is hostsim in this process: a session of the bootstrap superuser, with the hook
// installed as start-up installs it, and the queue arena and queue of the default settings.
//   ns_per_event: the run's time over all events;
//   p99_hook_ns: 99th percentile of one hook call's time, over every producer's calls that
//                 found room at once;
//   waiting_calls_per_1000: calls that found the queue (or the arena) full and waited. The
//                 hook's one-second retry wait is cut down to a wait until the consumer has
//                 taken half a queue of events (as a worker would have in that second), so that
//                 the figures show the path, not the retry policy;
//   dropped:      events the hook gave up on after its 60 attempts (the run then ends when
//                 every producer is done and the queue is empty).
//   sleeps_per_1000: how often the arena's lock reached its 1 µs sleep.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "forked_run.hpp"
#include "host/hooks.h"
#include "host/memory.h"
#include "norv/audit/events/queue.hpp"
#include "norv/audit/hooks/single_text_hooks.hpp"
#include "norv/audit/timing/timing.hpp"
#include "norv/panic_handler/panic_handler.hpp"
#include "sleep_count.hpp"
#include "sql/catalog_state.hpp"
#include "sql/users.hpp"
#include "testing/in_process.hpp"

namespace {

namespace events = norv::audit::events;
namespace timing = norv::audit::timing;

constexpr std::uint64_t kQueueMemory = 10485760;
constexpr std::uint64_t kQueueCapacity = 1000;
constexpr std::uint64_t kTotalEvents = 240000;
// The host resets a statement's memory after it; here after this many hook calls.
constexpr std::uint64_t kCallsPerStatementContext = 1000;

struct Shared {
  std::atomic<std::uint64_t> taken;
  std::atomic<int> producers_done;
  std::uint32_t hook_ns[kTotalEvents];
};
Shared* shared = nullptr;

// A hook call's time when it had to wait for room.
constexpr std::uint32_t kWaited = UINT32_MAX;
// This process's waits so far.
std::uint64_t waits = 0;

// In place of the hook's retry second. A full queue or arena holds far more than half a queue
// of events, so the wait always ends.
void wait_for_consumer(std::chrono::nanoseconds) noexcept {
  ++waits;
  const std::uint64_t until = shared->taken.load() + kQueueCapacity / 2;
  while (shared->taken.load() < until) ::sched_yield();
}

// Once per benchmark process, before any producer is forked: what start-up does for this hook.
void start_up() {
  static const bool done = [] {
    hostsim::testing::init_process();
    hostsim::sql::set_session_user(hostsim::sql::kBootstrapSuperuserId);
    norv::panic::init_error_handling(norv::panic::kAuditContextName);
    DmlSelect_hook = norv::audit::dml::dml_select_hook;
    events::set_extension_active(true);
    if (!events::create_queue_allocator(kQueueMemory) || !events::create_event_queue(kQueueCapacity)) std::abort();
    events::set_consumer_running(true);
    timing::set_for_testing(nullptr, wait_for_consumer);
    shared = norv::bench::map_shared<Shared>();
    return true;
  }();
  (void)done;
}

void fire_hooks(const std::string& query, std::uint32_t* times, std::uint64_t calls) {
  MemoryContext statement = AllocSetContextCreateInternal(TopMemoryContext, "statement", ALLOCSET_DEFAULT_SIZES);
  MemoryContextSwitchTo(statement);
  for (std::uint64_t i = 0; i < calls; ++i) {
    if (i % kCallsPerStatementContext == 0) MemoryContextReset(statement);
    const std::uint64_t waits_before = waits;
    const auto begin = std::chrono::steady_clock::now();
    DmlSelect_hook(query.c_str());
    const auto end = std::chrono::steady_clock::now();
    times[i] = waits != waits_before ? kWaited : static_cast<std::uint32_t>(std::chrono::nanoseconds(end - begin).count());
  }
}

void DmlSelectHook(benchmark::State& state) {
  start_up();
  const int producers = static_cast<int>(state.range(0));
  const std::string query = "SELECT " + std::string(state.range(1) - 7, 'x');
  const std::uint64_t per_producer = kTotalEvents / producers;
  const std::uint64_t total = per_producer * producers;
  double seconds = 0;
  std::vector<std::uint32_t> hook_ns;
  norv::bench::reset_sleeps();
  std::uint64_t dropped = 0;
  for (auto _ : state) {
    shared->taken.store(0);
    shared->producers_done.store(0);
    const double run = norv::bench::run_forked(
        producers,
        [&](int producer) {
          fire_hooks(query, shared->hook_ns + producer * per_producer, per_producer);
          shared->producers_done.fetch_add(1);
        },
        [&] {
          std::uint64_t received = 0;
          while (received < total) {
            std::optional<events::Event> event = events::take_event();
            if (event) {
              benchmark::DoNotOptimize(event->timestamp);
              shared->taken.store(++received, std::memory_order_release);
            } else if (shared->producers_done.load() == producers) {
              if (!(event = events::take_event())) break;
              shared->taken.store(++received, std::memory_order_release);
            }
          }
          dropped += total - received;
        });
    state.SetIterationTime(run);
    seconds += run;
    hook_ns.insert(hook_ns.end(), shared->hook_ns, shared->hook_ns + total);
  }
  const double events_taken = double(state.iterations() * total);
  const auto waited = std::partition(hook_ns.begin(), hook_ns.end(), [](std::uint32_t ns) { return ns != kWaited; });
  const double waiting_calls = double(hook_ns.end() - waited);
  auto p99 = hook_ns.begin() + (waited - hook_ns.begin()) * 99 / 100;
  std::nth_element(hook_ns.begin(), p99, waited);
  state.SetItemsProcessed(state.iterations() * total);
  state.counters["ns_per_event"] = seconds * 1e9 / events_taken;
  state.counters["p99_hook_ns"] = *p99;
  state.counters["waiting_calls_per_1000"] = waiting_calls * 1000 / events_taken;
  state.counters["sleeps_per_1000"] = double(norv::bench::sleeps_since_reset()) * 1000 / events_taken;
  state.counters["dropped"] = double(dropped);
}

BENCHMARK(DmlSelectHook)
    ->ArgNames({"producers", "text"})
    ->ArgsProduct({{1, 4, 8, 16}, {100, 1024}})
    ->Apply(norv::bench::measured_runs);

}  // namespace

BENCHMARK_MAIN();
