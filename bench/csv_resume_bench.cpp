// Worker start over 600 MB of rotated CSV files: the output resumes its ids from the end of
// each file, against reading every file whole (the reading that the end's is checked against)
// in the same run. The files are made once in a temporary directory and removed at exit;
// both readings then find them in the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "norv/audit/csv/csv_output.hpp"
#include "norv/audit/csv/csv_reader.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 12;
constexpr std::uint64_t kBytesPerFile = 50ull << 20;

// Twelve hourly files of 50 MB, ids rising through them, rows with quoted query texts.
class RotatedFiles {
 public:
  RotatedFiles() {
    std::string pattern = (fs::temp_directory_path() / "norv_bench_resume_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    const std::string row = ",2026-01-05T07:08:09.120000000Z,dml retrieving data,dml retrieving data,alice,,,"
                            "\"select a, b from t where c = 'x'\n  and d > 1\",low\n";
    std::uint64_t id = 1;
    for (int hour = 0; hour < kFiles; ++hour) {
      char name[32];
      std::snprintf(name, sizeof name, "audit_%02dh_of_day.csv", hour);
      std::ofstream out(dir_ / name, std::ios::binary);
      std::string chunk;
      for (std::uint64_t written = 0; written < kBytesPerFile;) {
        chunk += std::to_string(id++);
        chunk += row;
        if (chunk.size() > (1 << 20)) {
          out << chunk;
          written += chunk.size();
          chunk.clear();
        }
      }
      out << chunk;
      files_.push_back((dir_ / name).string());
    }
    last_id_ = id - 1;
  }
  ~RotatedFiles() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  const fs::path& dir() const { return dir_; }
  const std::vector<std::string>& files() const { return files_; }
  std::uint64_t last_id() const { return last_id_; }

 private:
  fs::path dir_;
  std::vector<std::string> files_;
  std::uint64_t last_id_ = 0;
};

const RotatedFiles& rotated_files() {
  static const RotatedFiles files;
  return files;
}

void BM_WorkerStartFromTheEnds(benchmark::State& state) {
  const RotatedFiles& files = rotated_files();
  const std::string base = (files.dir() / "audit.csv").string();
  for (auto _ : state) {
    auto output = norv::audit::csv_writer::CsvOutput::create(base, norv::audit::rotation::RotationMode::Day);
    if (!output) state.SkipWithError("cannot open the output");
    benchmark::DoNotOptimize(output);
  }
  state.counters["MB"] = static_cast<double>(kFiles * kBytesPerFile >> 20);
}

void BM_ReadingEveryFileWhole(benchmark::State& state) {
  const RotatedFiles& files = rotated_files();
  for (auto _ : state) {
    std::uint64_t largest = 0;
    for (const std::string& path : files.files()) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      largest = std::max(largest, norv::audit::csv_reader::largest_event_id_in_descriptor(fd));
      ::close(fd);
    }
    if (largest != files.last_id()) state.SkipWithError("the whole reading found another id");
  }
  state.counters["MB"] = static_cast<double>(kFiles * kBytesPerFile >> 20);
}

void BM_FromTheEndsOnly(benchmark::State& state) {
  const RotatedFiles& files = rotated_files();
  for (auto _ : state) {
    std::uint64_t largest = 0;
    for (const std::string& path : files.files()) {
      largest = std::max(largest, norv::audit::csv_reader::largest_event_id_in_file(path));
    }
    if (largest != files.last_id()) state.SkipWithError("the reading from the ends found another id");
  }
}

BENCHMARK(BM_WorkerStartFromTheEnds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromTheEndsOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadingEveryFileWhole)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
