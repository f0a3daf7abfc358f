// Rows per second from an audit event to the CSV file (row built, buffered, written out),
// against spdlog's asynchronous file logger writing a ready-made line of the same size. Both
// runs count until every row has reached the file (no sync to disk).
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "norv/audit/csv/csv_output.hpp"

namespace {

namespace events = norv::audit::events;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kRows = 2'000'000;

events::Event event_with_query(std::size_t length) {
  return events::Event{events::DmlRetrieveEvent{events::dml_retrieve::Select{std::string(length, 'q')}},
                       "alice",
                       {1709622489, 120'000'000}};
}

std::string temp_file(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string(name) + "." + std::to_string(::getpid()))).string();
}

// The same row as the CSV output writes for the same event, without its line feed.
std::string row_text(std::size_t query_length) {
  return "1000000,"
         "2024-03-05T07:08:09.120000000Z,dml retrieving data,dml retrieving data,alice,,," +
         std::string(query_length, 'q') + ",low";
}

void BM_CsvOutputAddEvent(benchmark::State& state) {
  const std::string path = temp_file("norv_bench_audit.csv");
  const events::Event event = event_with_query(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::filesystem::remove(path);
    auto output = norv::audit::csv_writer::CsvOutput::create(path, norv::audit::rotation::RotationMode::Off);
    if (!output) {
      state.SkipWithError("cannot open the file");
      return;
    }
    const auto start = Clock::now();
    for (std::int64_t i = 0; i < kRows; ++i) {
      if (!output->add_event(event)) state.SkipWithError("add_event failed");
    }
    if (!output->flush()) state.SkipWithError("flush failed");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["row_bytes"] = static_cast<double>(row_text(static_cast<std::size_t>(state.range(0))).size() + 1);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows * state.iterations()), benchmark::Counter::kIsRate);
  std::filesystem::remove(path);
}

void BM_SpdlogAsyncFile(benchmark::State& state) {
  const std::string path = temp_file("norv_bench_spdlog.csv");
  const std::string line = row_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::filesystem::remove(path);
    const auto start = Clock::now();
    {
      spdlog::init_thread_pool(8192, 1);
      auto logger = spdlog::create_async<spdlog::sinks::basic_file_sink_st>("rows", path);
      logger->set_pattern("%v");
      for (std::int64_t i = 0; i < kRows; ++i) logger->info(line);
      // Dropping the logger and the pool waits until the queue has been written out.
      spdlog::shutdown();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["row_bytes"] = static_cast<double>(line.size() + 1);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows * state.iterations()), benchmark::Counter::kIsRate);
  std::filesystem::remove(path);
}

}  // namespace

// Query texts of 20 and 200 bytes give rows of about 110 and 290 bytes.
BENCHMARK(BM_CsvOutputAddEvent)->Arg(20)->Arg(200)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpdlogAsyncFile)->Arg(20)->Arg(200)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
