/*
 * Checks how stored backtraces are removed by age and by count, and how backtrace ids and file
 * names are formed. The filesystem tests share a fixture that gives each one an empty directory;
 * make fills it with back-dated entries and remaining lists what a cleanup left. The cleanup
 * functions take their time source as an argument, so a test can pass modification times, which
 * utimensat can set, or a reader that always fails.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "norv/panic_handler/backtrace.hpp"
#include "norv/panic_handler/cleanup.hpp"

namespace norv::panic {
namespace fs = std::filesystem;
namespace {

using std::chrono::seconds;

// Creation times stand in as modification times, which a test can set.
Result<FileTime, IoError> modification_time(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return err(IoError::from_errno(errno));
  // Only whole seconds are kept, so entries whose order matters must be made at least one second
  // apart.
  return FileTime(std::chrono::seconds(info.st_mtim.tv_sec));
}

Result<FileTime, IoError> never_available(const fs::path&) {
  return err(IoError::other("creation time is not available for the filesystem"));
}

class Cleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run at the same time out of each
    // other's directories.
    dir_ = fs::temp_directory_path() / ("norv-cleanup-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An entry created `age` ago.
  void make(const std::string& name, seconds age, bool directory = false) {
    fs::path path = dir_ / name;
    if (directory) {
      fs::create_directory(path);
    } else {
      // The temporary stream closes at the end of this statement, so its write is on disk before
      // utimensat sets the times; a later flush would make the file look new again.
      std::ofstream(path) << name;
    }
    const auto when = std::chrono::system_clock::now() - age;
    const timespec times[2] = {{std::chrono::system_clock::to_time_t(when), 0},
                               {std::chrono::system_clock::to_time_t(when), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  std::set<std::string> remaining() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    return names;
  }

  fs::path dir_;
};

TEST_F(Cleanup, ByAgeRemovesOnlyOldRegularFiles) {
  make("old", seconds(600));
  make("young", seconds(10));
  make("old-dir", seconds(600), true);
  ASSERT_TRUE(cleanup_by_age(dir_, seconds(300), modification_time));
  EXPECT_EQ(remaining(), (std::set<std::string>{"young", "old-dir"}));
}

TEST_F(Cleanup, ByCountKeepsTheNewestAndCountsOtherEntries) {
  // f0 is 100 seconds old and f4 is 96, so with a limit of 2 the three oldest, f0 to f2, go.
  for (int i = 0; i < 5; ++i) make("f" + std::to_string(i), seconds(100 - i));
  ASSERT_TRUE(cleanup_by_count(dir_, 2, modification_time));
  EXPECT_EQ(remaining(), (std::set<std::string>{"f3", "f4"}));
}

TEST_F(Cleanup, ByCountPassesOverADirectoryItTook) {
  make("subdir", seconds(1000), true);
  // Four entries against a limit of 2 put the two oldest up for removal, subdir and f0. The
  // directory is left alone and no younger file goes in its place, so three entries remain.
  for (int i = 0; i < 3; ++i) make("f" + std::to_string(i), seconds(100 - i));
  ASSERT_TRUE(cleanup_by_count(dir_, 2, modification_time));
  EXPECT_EQ(remaining(), (std::set<std::string>{"subdir", "f1", "f2"}));
}

TEST_F(Cleanup, MissingDirectoryAndMissingCreationTimesAreErrors) {
  auto missing = cleanup_by_age(dir_ / "absent", seconds(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  ASSERT_FALSE(cleanup_by_count(dir_ / "absent", 1));

  make("a", seconds(600));
  // The age step gives up on an unreadable time instead of treating the file as old, so "a"
  // survives.
  auto no_times = cleanup_by_age(dir_, seconds(1), never_available);
  ASSERT_FALSE(no_times);
  EXPECT_EQ(no_times.error().message(), "creation time is not available for the filesystem");
  EXPECT_EQ(remaining(), std::set<std::string>{"a"});

  // Without times every entry counts as created now: some are removed, which ones is open.
  make("b", seconds(600));
  make("c", seconds(600));
  ASSERT_TRUE(cleanup_by_count(dir_, 1, never_available));
  EXPECT_EQ(remaining().size(), 1u);
}

TEST_F(Cleanup, RealCreationTimeOfANewFileIsNow) {
  make("fresh", seconds(0));
  auto created = read_creation_time(dir_ / "fresh");
  // Some filesystems record no creation time; the test is then skipped, not failed.
  if (!created) GTEST_SKIP() << created.error().message();
  EXPECT_LT(std::chrono::system_clock::now() - created.value(), seconds(60));
}

TEST(BacktraceName, IdAndFileNameRules) {
  const std::uint64_t pid = 4242;
  // The process id fills the bits from 0, the thread id those from 22 and the counter those from
  // 44.
  EXPECT_EQ(backtrace_id(0, pid, pid), pid | (pid << 22));
  EXPECT_EQ(backtrace_id(1, pid, pid), (std::uint64_t{1} << 44) | pid | (pid << 22));
  EXPECT_EQ(backtrace_file_name(4242, 4242, 0), "backtrace-4242-4242-0");
  EXPECT_EQ(backtrace_file_name(4242, 4243, 1), "backtrace-4242-4243-1");
}

}  // namespace
}  // namespace norv::panic
