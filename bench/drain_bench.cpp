// Events per second from a full queue to the CSV file, along the worker's own CSV loop: every
// queued event taken (pop, decode, buffer back to the arena), asked of the filter, its row
// buffered and written out, with the loop's yield after each event and its flush when the queue
// runs empty. Against spdlog's asynchronous file logger writing the very same rows (as many, and
// byte for byte the lines our writer produced) into a file in the same directory.
//
// The queue arena and the queue are created as start-up creates them and filled with
// push_event outside the measured time; the worker's delivery then runs with a stop already
// requested, so it opens the file, drains the queue, flushes and returns. Its measured time
// includes opening the output, as spdlog's includes starting its thread pool; neither syncs to
// disk. The filter is absent, or loaded and wanting every event, or loaded and dropping every
// event (what the row and the write cost, by difference); the loop's yield after each event is
// also timed alone. Every run checks that the file holds one row for each event and that no
// WARNING was reported.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/settings.hpp"
#include "host/config.h"
#include "host/elog.h"
#include "norv/audit/csv/csv_output.hpp"
#include "norv/audit/events/push.hpp"
#include "norv/audit/events/queue.hpp"
#include "norv/audit/filter/shared_filter.hpp"
#include "norv/audit/timing/timing.hpp"
#include "norv/audit/worker/csv_delivery.hpp"
#include "testing/in_process.hpp"
#include "testing/quiet_stderr.hpp"

namespace {

namespace events = norv::audit::events;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A full queue of the default capacity, and a long one, where opening the output is nothing.
constexpr std::int64_t kDefaultCapacity = 1000;
constexpr std::int64_t kLongQueue = 65536;
// About this many events per case and repetition, whatever the queue's length.
constexpr std::int64_t kEventsPerCase = 1 << 19;
// The long queue of 1000-byte texts takes 2 KiB blocks for its events, and its slots; the arena
// hands out a power of two of its minimal blocks.
constexpr std::uint64_t kQueueMemory = 256ull << 20;

enum class Filter { Wanting, Dropping };

const fs::path& work_dir() {
  static const fs::path dir = [] {
    fs::path path = fs::temp_directory_path() / ("norv_drain_bench." + std::to_string(::getpid()));
    fs::create_directory(path);
    return path;
  }();
  return dir;
}

// The CSV output resumes from files of its stem in the directory, so each run starts afresh.
std::string audit_file() { return (work_dir() / "audit.csv").string(); }

// Neither filling the queue nor a stopping worker ever waits: a wait means a full arena or
// queue, and the figures would be the retry second's.
void no_waits(std::chrono::nanoseconds) noexcept {
  std::fputs("norv_bench_drain: a push or the worker waited\n", stderr);
  std::abort();
}

// What start-up does for the queue, and a worker whose server has asked it to stop.
void start_up() {
  static const bool done = [] {
    hostsim::testing::init_process();
    norv::audit::timing::set_for_testing(nullptr, no_waits);
    events::set_extension_active(true);
    if (!events::create_queue_allocator(kQueueMemory) || !events::create_event_queue(kLongQueue)) std::abort();
    events::set_consumer_running(true);
    ShutdownRequestPending = 1;
    return true;
  }();
  (void)done;
}

events::Event select_event(std::int64_t text_length) {
  return events::Event{
      events::DmlRetrieveEvent{events::dml_retrieve::Select{"SELECT " + std::string(text_length - 7, 'x')}},
      "alice",
      {1767225600, 123456789}};
}

bool warned() {
  std::vector<hostsim::testing::ReportRecord> reports = hostsim::testing::take_reports();
  return std::any_of(reports.begin(), reports.end(), [](const auto& r) { return r.level >= WARNING; });
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(std::move(line));
  return lines;
}

// Events per second, and the bytes of the file that each row took.
void count_rows(benchmark::State& state, std::int64_t count, const std::string& path, std::int64_t header_bytes) {
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["row_bytes"] = double(fs::file_size(path) - header_bytes) / double(count);
}

void drain(benchmark::State& state) {
  start_up();
  const std::int64_t count = state.range(0);
  const events::Event event = select_event(state.range(1));
  const std::string path = audit_file();
  for (auto _ : state) {
    fs::remove(path);
    for (std::int64_t i = 0; i < count; ++i) events::push_event(event);
    double seconds = 0;
    {
      // The worker's two LOG lines of each run are still written, but not onto the results.
      hostsim::testing::QuietStderr quiet;
      const auto start = Clock::now();
      norv::audit::worker::run_csv_delivery(path);
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.SetIterationTime(seconds);
    if (warned()) return state.SkipWithError("a WARNING was reported");
  }
  const std::vector<std::string> lines = lines_of(path);
  const bool written = norv::audit::toml_config::shared_filter() == nullptr ||
                       norv::audit::toml_config::shared_filter()->read()->wants(event.event_kind);
  if (lines.size() != (written ? std::size_t(count) + 1 : 0)) return state.SkipWithError("rows are missing");
  state.SetItemsProcessed(state.iterations() * count);
  if (written) count_rows(state, count, path, std::int64_t(lines.front().size() + 1));
}

void BM_DrainNoFilter(benchmark::State& state) {
  if (norv::audit::toml_config::shared_filter() != nullptr) {
    return state.SkipWithError("a filter is loaded already: run the cases without one first");
  }
  drain(state);
}

// The filter is set once per process, as at start-up; the dropping one is then written over it
// under the write lock, as the SQL functions change it.
void use_filter(Filter filter) {
  using norv::audit::toml_config::Conf;
  using norv::audit::toml_config::shared_filter;
  if (shared_filter() == nullptr) {
    const fs::path file = work_dir() / "norv_audit.toml";
    std::ofstream(file) << "use_importance = false\n[events]\ndml-retrieve = true\n[importance]\n";
    if (!hostsim::set_setting("norv_audit.toml_file", file.string()) ||
        !norv::audit::toml_config::load_shared_filter()) {
      std::abort();
    }
  }
  Conf::Events flags;
  flags.flags[events::kind_info(select_event(100).event_kind).category] = filter == Filter::Wanting;
  *shared_filter()->write() = Conf(flags);
}

void BM_DrainFilterWanting(benchmark::State& state) {
  start_up();
  use_filter(Filter::Wanting);
  drain(state);
}

void BM_DrainFilterDropping(benchmark::State& state) {
  start_up();
  use_filter(Filter::Dropping);
  drain(state);
}

// The rows our writer produces for `count` such events, header first.
std::vector<std::string> csv_rows(std::int64_t count, std::int64_t text_length) {
  const std::string path = (work_dir() / "rows.csv").string();
  fs::remove(path);
  {
    auto output = norv::audit::csv_writer::CsvOutput::create(path, norv::audit::rotation::RotationMode::Off);
    if (!output) std::abort();
    const events::Event event = select_event(text_length);
    for (std::int64_t i = 0; i < count; ++i) {
      if (!output->add_event(event)) std::abort();
    }
  }
  std::vector<std::string> rows = lines_of(path);
  fs::remove(path);
  return rows;
}

void BM_SpdlogAsyncFile(benchmark::State& state) {
  start_up();
  const std::int64_t count = state.range(0);
  const std::vector<std::string> rows = csv_rows(count, state.range(1));
  const std::string path = (work_dir() / "spdlog.csv").string();
  for (auto _ : state) {
    fs::remove(path);
    const auto start = Clock::now();
    {
      spdlog::init_thread_pool(8192, 1);
      auto logger = spdlog::create_async<spdlog::sinks::basic_file_sink_st>("rows", path);
      logger->set_pattern("%v");
      for (std::size_t i = 1; i < rows.size(); ++i) logger->info(rows[i]);
      // Dropping the logger and the pool waits until the queue has been written out.
      spdlog::shutdown();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  count_rows(state, count, path, 0);
}

// The loop yields the processor once after each event; on a busy machine that hands the
// processor over. What that alone costs for as many events, at the same time of the run.
void BM_YieldPerEvent(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  for (auto _ : state) {
    const auto start = Clock::now();
    for (std::int64_t i = 0; i < count; ++i) ::sched_yield();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

template <class Function>
void add(const char* name, Function function, std::int64_t count, std::int64_t text_length) {
  benchmark::RegisterBenchmark(name, function)
      ->ArgNames({"events", "text"})
      ->Args({count, text_length})
      ->Iterations(kEventsPerCase / count)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

// The cases without a filter come first: once loaded, a filter stays for the process's life.
int main(int argc, char** argv) {
  const std::int64_t counts[] = {kDefaultCapacity, kLongQueue};
  const std::int64_t texts[] = {100, 1000};
  for (std::int64_t count : counts) {
    for (std::int64_t text : texts) {
      add("DrainNoFilter", BM_DrainNoFilter, count, text);
      add("SpdlogAsyncFile", BM_SpdlogAsyncFile, count, text);
    }
    benchmark::RegisterBenchmark("YieldPerEvent", BM_YieldPerEvent)
        ->ArgName("events")
        ->Arg(count)
        ->Iterations(kEventsPerCase / count)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (std::int64_t count : counts) {
    for (std::int64_t text : texts) {
      add("DrainFilterWanting", BM_DrainFilterWanting, count, text);
      add("DrainFilterDropping", BM_DrainFilterDropping, count, text);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(work_dir(), ignored);
  return 0;
}
