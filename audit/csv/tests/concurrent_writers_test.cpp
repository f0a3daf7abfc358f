#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <map>

#include "csv_test_support.hpp"
#include "norv/audit/csv/csv_output.hpp"
#include "norv/audit/rotation/rotation_mode.hpp"
#include "norv/audit/timing/timing.hpp"
#include "norv/testing/child_process.hpp"

namespace norv::audit::csv_writer {
namespace {

using testing::kHeader;

constexpr int kRowsPerWriter = 3000;

// Rows of many lengths, with quotes and commas, so that buffers fill up in the middle of rows.
std::string query_of(int writer, int row) {
  return "select \"w" + std::to_string(writer) + "\", " + std::to_string(row) + " -- " +
         std::string(static_cast<std::size_t>(row * 37 % 700), static_cast<char>('a' + writer));
}

class ConcurrentWriters : public testing::TempDirTest {};

TEST_F(ConcurrentWriters, TwoWritersAppendingToOneNewFileNeverCutEachOthersRowsNorShareAnId) {
  const std::string path = file("audit.csv");
  auto* ready = norv::testing::map_shared<std::atomic<int>>();
  auto writer = [&](int id) {
    return norv::testing::spawn([&, id] {
      auto output = CsvOutput::create(path, rotation::RotationMode::Off);
      if (!output) return 1;
      // Both have opened the new file before either writes: both found it empty.
      ready->fetch_add(1);
      while (ready->load() < 2) {
      }
      for (int row = 1; row <= kRowsPerWriter; ++row) {
        if (!output->add_event(testing::select_event(query_of(id, row), {1709622489, 0}, "w" + std::to_string(id)))) {
          return 2;
        }
      }
      return output->flush() ? 0 : 3;
    });
  };
  const pid_t first = writer(0);
  const pid_t second = writer(1);
  EXPECT_EQ(norv::testing::wait_for_exit(first), 0);
  EXPECT_EQ(norv::testing::wait_for_exit(second), 0);
  norv::testing::unmap_shared(ready);

  const testing::Rows rows = testing::python_rows(path);
  ASSERT_EQ(rows.size(), 2u * kRowsPerWriter + 1);
  EXPECT_EQ(rows[0], kHeader);
  std::map<std::string, int> last_row;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& row = rows[i];
    ASSERT_EQ(row.size(), 9u) << "record " << i;
    ASSERT_TRUE(row[4] == "w0" || row[4] == "w1") << "record " << i;
    const int writer_id = row[4][1] - '0';
    // One numbering for both: the ids run 1, 2, 3 ... in the file, each writer's rows in its order.
    EXPECT_EQ(row[0], std::to_string(i));
    EXPECT_EQ(row[7], query_of(writer_id, ++last_row[row[4]]));
    EXPECT_EQ(row[8], "low");
  }
}

#if NORV_TEST_SEAMS
std::time_t test_now = 0;

// Just after the hour changed: the worker still writes the last hour's file, with rows in its
// buffer, when the stop hook writes into the new hour's file. Then both go on, each in its own.
// The new hour's file is new, or was already there (left empty) in a directory that has not
// changed for long, so that only the file's growth tells that another writer numbered rows.
class HourBoundary : public ConcurrentWriters, public ::testing::WithParamInterface<bool> {};

TEST_P(HourBoundary, WritersOnTheOldAndTheNewHoursFilesNumberOneSequence) {
  const bool new_file_exists = GetParam();
  timing::set_for_testing([]() noexcept { return std::timespec{test_now, 0}; }, nullptr);
  const std::string base = file("audit.csv");
  const auto add = [](CsvOutput& output, const std::string& query) {
    ASSERT_TRUE(output.add_event(testing::select_event(query)));
  };
  const std::time_t last_second = 1709622000 + 3599;
  test_now = last_second + 2;
  if (new_file_exists) testing::write_bytes(rotation::generate_path(rotation::RotationMode::Day, base), "");
  test_now = last_second;
  auto worker = CsvOutput::create(base, rotation::RotationMode::Day);
  ASSERT_TRUE(worker);
  if (new_file_exists) {
    const timespec long_ago[2] = {{1709622000, 0}, {1709622000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir_.c_str(), long_ago, 0), 0);
  }
  for (const char* query : {"w1", "w2", "w3"}) add(*worker, query);
  ASSERT_TRUE(worker->flush());
  add(*worker, "w4");
  add(*worker, "w5");

  test_now = last_second + 2;
  auto hook = CsvOutput::create(base, rotation::RotationMode::Day);
  ASSERT_TRUE(hook);
  ASSERT_NE(hook->path(), worker->path());
  add(*hook, "h1");
  ASSERT_TRUE(hook->flush());
  ASSERT_TRUE(worker->flush());
  add(*worker, "w6");
  ASSERT_TRUE(worker->flush());
  add(*hook, "h2");
  ASSERT_TRUE(hook->flush());
  timing::set_for_testing(nullptr, nullptr);

  // In the order written.
  const std::vector<std::string> order = {"w1", "w2", "w3", "h1", "w4", "w5", "w6", "h2"};
  std::map<std::string, std::string> id_of;
  for (const std::string& path : {worker->path(), hook->path()}) {
    const testing::Rows rows = testing::python_rows(path);
    ASSERT_FALSE(rows.empty()) << path;
    EXPECT_EQ(rows[0], kHeader) << path;
    for (std::size_t i = 1; i < rows.size(); ++i) id_of[rows[i][7]] = rows[i][0];
  }
  ASSERT_EQ(id_of.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(id_of[order[i]], std::to_string(i + 1)) << order[i];
}

INSTANTIATE_TEST_SUITE_P(NewHoursFile, HourBoundary, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AlreadyThere" : "Created"; });
#endif

}  // namespace
}  // namespace norv::audit::csv_writer
