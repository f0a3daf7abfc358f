#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "csv_test_support.hpp"
#include "norv/audit/csv/csv_output.hpp"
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

}  // namespace
}  // namespace norv::audit::csv_writer
