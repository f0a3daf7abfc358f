// The worker's filter decision: one lookup under the shared read lock, no allocation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "config/settings.hpp"
#include "norv/audit/filter/is_needed_event.hpp"
#include "norv/audit/filter/shared_filter.hpp"

namespace {

// Measures what one filter decision costs in time and in heap allocations. main loads a filter
// from a temporary settings file first, because both benchmarks read the shared filter. Each
// benchmark then passes its own decision to a common loop that cycles through three sample events
// and compares this counter, raised by the replaced operator new, before and after.
std::atomic<long> allocations{0};

std::array<norv::audit::events::Event, 3> sample_events() {
  using namespace norv::audit::events;
  return {Event{DmlRetrieveEvent(dml_retrieve::Select{std::string(100, 'q')}), "alice", {1, 2}},
          Event{ConfigEvent(config::Set{"SET x = 1"}), "bob", {3, 4}},
          Event{IntegrityEvent(integrity::FileCheckFailure{"/data/base/1"}), std::nullopt, {5, 6}}};
}

bool load_filter(const char* text) {
  const auto path = std::filesystem::temp_directory_path() / ("norv_filter_bench_" + std::to_string(::getpid()));
  // The temporary stream closes at the end of this statement, so the whole text is in the file
  // before the loader opens it.
  std::ofstream(path) << text;
  if (!hostsim::set_setting("norv_audit.toml_file", path.string())) return false;
  bool loaded = static_cast<bool>(norv::audit::toml_config::load_shared_filter());
  std::filesystem::remove(path);
  return loaded;
}

template <class Decide>
void run_decisions(benchmark::State& state, Decide decide) {
  const auto events = sample_events();
  std::size_t i = 0;
  // Read after the sample events are built, so the allocations for their strings stay out of the
  // result.
  const long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(decide(events[i]));
    // Steps 0, 1, 2, 0 without a division in the timed loop.
    i = i == events.size() - 1 ? 0 : i + 1;
  }
  // kAvgIterations divides by the iterations: 500 allocations over 1000 decisions show as 0.5.
  state.counters["allocs/decision"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_IsNeededEvent(benchmark::State& state) {
  run_decisions(state, [](const norv::audit::events::Event& e) { return norv::audit::configuration::is_needed_event(e); });
}

// Reference: the same lookup on a local copy, without the lock.
void BM_LookupWithoutLock(benchmark::State& state) {
  // The copy is made before timing starts, and the temporary from read() ends with this statement.
  const norv::audit::toml_config::Conf conf = *norv::audit::toml_config::shared_filter()->read();
  run_decisions(state, [&conf](const norv::audit::events::Event& e) { return conf.wants(e.event_kind); });
}

BENCHMARK(BM_IsNeededEvent);
BENCHMARK(BM_LookupWithoutLock);

}  // namespace

// Counting replacements of the global allocation functions; GCC cannot see that these
// replacements pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for exhausted memory, so a size of zero asks
  // for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  if (!load_filter("use_importance = false\n[events]\ndml-retrieve = true\nsettings = true\n[importance]\n")) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
