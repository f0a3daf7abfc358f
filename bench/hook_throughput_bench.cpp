// Sixteen sessions firing audited SELECTs as fast as they can while the worker's own CSV loop
// delivers them, as a server runs them: 16 forked producers call DmlSelect_hook (the
// extension's hook, 100-byte query texts) and a forked worker runs run_csv_delivery into a file
// until the stop request that follows the last event. Each case runs in a process of its own
// that does what start-up does, so that its queue has the case's capacity and memory (the default
// 10 MiB, or 64 MiB, room for a full queue of 32,768 events).
//   events_per_s: every event over the time from the start until the worker had taken the last
//                 one (the queue empty after every producer was done);
//   p50_hook_ns, p99_hook_ns, max_hook_ns: one hook call's time, over every call;
//   waits_of_1s:  hook calls that took a second or more (a producer that slept a whole retry
//                 second waiting for room);
//   lost:         events missing from the file, and WARNINGs reported (a drop, a failed write).
// DrainFullQueue is the same worker loop draining a full queue of 32,768 events with a stop
// already requested, the rate the end-to-end figure is set against, measured in the same run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "forked_run.hpp"
#include "host/bgworker.h"
#include "host/config.h"
#include "host/elog.h"
#include "host/hooks.h"
#include "host/memory.h"
#include "norv/audit/events/push.hpp"
#include "norv/audit/events/queue.hpp"
#include "norv/audit/hooks/single_text_hooks.hpp"
#include "norv/audit/worker/csv_delivery.hpp"
#include "norv/panic_handler/panic_handler.hpp"
#include "sql/catalog_state.hpp"
#include "sql/users.hpp"
#include "testing/in_process.hpp"
#include "testing/quiet_stderr.hpp"

namespace {

namespace events = norv::audit::events;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kProducers = 16;
constexpr std::uint64_t kPerProducer = 25000;
constexpr std::uint64_t kTotal = kProducers * kPerProducer;
constexpr std::int64_t kTextLength = 100;
// The default queue memory, and room for a full queue of the larger capacity (its events take
// 1 KiB blocks): with the default, 32,768 slots hold more events than the arena can.
constexpr std::uint64_t kDefaultQueueMemory = 10485760;
constexpr std::uint64_t kLargeQueueMemory = 64ull << 20;
constexpr std::uint64_t kDrainCapacity = 32768;
constexpr int kDrainRounds = 8;
// The host resets a statement's memory after it; here after this many hook calls.
constexpr std::uint64_t kCallsPerStatementContext = 1000;

struct Results {
  std::atomic<bool> start;
  std::atomic<int> producers_done;
  std::atomic<std::uint64_t> warnings;
  double seconds;
  std::uint64_t events;
  std::uint64_t rows;
  std::uint32_t hook_ns[kTotal];
};
Results* results = nullptr;

const std::string& audit_file() {
  static const std::string path =
      (fs::temp_directory_path() / ("norv_hook_throughput_bench." + std::to_string(::getpid()) + ".csv")).string();
  return path;
}

std::string query() { return "SELECT " + std::string(kTextLength - 7, 'x'); }

// In the case's own process: what start-up does for the queue and the hook.
void start_up(std::uint64_t capacity, std::uint64_t queue_memory) {
  hostsim::testing::init_process();
  hostsim::sql::set_session_user(hostsim::sql::kBootstrapSuperuserId);
  norv::panic::init_error_handling(norv::panic::kAuditContextName);
  DmlSelect_hook = norv::audit::dml::dml_select_hook;
  events::set_extension_active(true);
  if (!events::create_queue_allocator(queue_memory) || !events::create_event_queue(capacity)) std::abort();
  events::set_consumer_running(true);
}

void count_warnings() {
  for (const auto& report : hostsim::testing::take_reports()) {
    if (report.level >= WARNING) results->warnings.fetch_add(1);
  }
}

std::uint64_t rows_in(const std::string& path) {
  std::ifstream file(path);
  std::uint64_t lines = 0;
  for (std::string line; std::getline(file, line);) ++lines;
  return lines == 0 ? 0 : lines - 1;  // the header
}

template <class Body>
pid_t fork_child(Body body) {
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  return pid;
}

void wait_for(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

void fire_hooks(std::uint32_t* times) {
  const std::string text = query();
  MemoryContext statement = AllocSetContextCreateInternal(TopMemoryContext, "statement", ALLOCSET_DEFAULT_SIZES);
  MemoryContextSwitchTo(statement);
  for (std::uint64_t i = 0; i < kPerProducer; ++i) {
    if (i % kCallsPerStatementContext == 0) MemoryContextReset(statement);
    const auto begin = Clock::now();
    DmlSelect_hook(text.c_str());
    const auto ns = std::chrono::nanoseconds(Clock::now() - begin).count();
    times[i] = static_cast<std::uint32_t>(std::min<std::int64_t>(ns, UINT32_MAX));
  }
}

// The server of one case: the worker and the producers forked from it, as the host forks them.
void run_server(std::uint64_t capacity, std::uint64_t queue_memory) {
  start_up(capacity, queue_memory);
  fs::remove(audit_file());
  const pid_t worker = fork_child([] {
    ::signal(SIGTERM, SignalHandlerForShutdownRequest);
    {
      hostsim::testing::QuietStderr quiet;
      norv::audit::worker::run_csv_delivery(audit_file());
    }
    count_warnings();
  });
  std::vector<pid_t> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.push_back(fork_child([p] {
      while (!results->start.load(std::memory_order_acquire)) {
      }
      fire_hooks(results->hook_ns + p * kPerProducer);
      count_warnings();
      results->producers_done.fetch_add(1);
    }));
  }
  const auto begin = Clock::now();
  results->start.store(true, std::memory_order_release);
  // Seldom while the producers run, so as not to take processor time from them or the worker;
  // often once only the worker's last events are left.
  while (results->producers_done.load() != kProducers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  while (events::event_queue()->size() != 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
  results->seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  for (pid_t pid : producers) wait_for(pid);
  ::kill(worker, SIGTERM);
  wait_for(worker);
  results->events = kTotal;
  results->rows = rows_in(audit_file());
  fs::remove(audit_file());
}

// Full queues drained by the worker loop with a stop already requested, as the drain benchmark does.
void run_drain() {
  start_up(kDrainCapacity, kLargeQueueMemory);
  ShutdownRequestPending = 1;
  fs::remove(audit_file());
  const events::Event event{events::DmlRetrieveEvent{events::dml_retrieve::Select{query()}}, "alice",
                            {1767225600, 123456789}};
  double seconds = 0;
  for (int round = 0; round < kDrainRounds; ++round) {
    for (std::uint64_t i = 0; i < kDrainCapacity; ++i) events::push_event(event);
    hostsim::testing::QuietStderr quiet;
    const auto begin = Clock::now();
    norv::audit::worker::run_csv_delivery(audit_file());
    seconds += std::chrono::duration<double>(Clock::now() - begin).count();
  }
  count_warnings();
  results->seconds = seconds;
  results->events = kDrainCapacity * kDrainRounds;
  results->rows = rows_in(audit_file());
  fs::remove(audit_file());
}

template <class Run>
void run_case(Run run) {
  if (results == nullptr) results = norv::bench::map_shared<Results>();
  results->start.store(false);
  results->producers_done.store(0);
  results->warnings.store(0);
  wait_for(fork_child(run));
}

void set_rate(benchmark::State& state) {
  state.SetIterationTime(results->seconds);
  state.SetItemsProcessed(static_cast<std::int64_t>(results->events));
  state.counters["events_per_s"] = double(results->events) / results->seconds;
  state.counters["lost"] = double(results->events) - double(results->rows) + double(results->warnings.load());
}

void SixteenSessions(benchmark::State& state) {
  const auto capacity = static_cast<std::uint64_t>(state.range(0));
  const auto memory = static_cast<std::uint64_t>(state.range(1));
  for (auto _ : state) run_case([=] { run_server(capacity, memory); });
  set_rate(state);
  std::vector<std::uint32_t> ns(results->hook_ns, results->hook_ns + kTotal);
  std::sort(ns.begin(), ns.end());
  state.counters["p50_hook_ns"] = ns[kTotal / 2];
  state.counters["p99_hook_ns"] = ns[kTotal * 99 / 100];
  state.counters["max_hook_ns"] = ns.back();
  state.counters["waits_of_1s"] = double(ns.end() - std::lower_bound(ns.begin(), ns.end(), 1'000'000'000u));
}

void DrainFullQueue(benchmark::State& state) {
  for (auto _ : state) run_case(run_drain);
  set_rate(state);
}

BENCHMARK(DrainFullQueue)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SixteenSessions)
    ->ArgNames({"capacity", "memory"})
    ->Args({256, kDefaultQueueMemory})
    ->Args({32768, kDefaultQueueMemory})
    ->Args({32768, kLargeQueueMemory})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
