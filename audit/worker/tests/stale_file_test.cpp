#include "stale_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace norv::audit::worker {
namespace {

using rotation::RotationMode;

// 2026-01-05T07:00:01Z.
constexpr std::timespec kNow{1767596401, 0};

TEST(StaleFile, OnlyALastRowAWholePeriodOldClearsTheFile) {
  std::string pattern = (std::filesystem::temp_directory_path() / "norv_stale_XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string header = "event_id,timestamp,event_name,event_type,user_name,db_name,table_name,query_text,importance\n";
  const auto row = [](const char* id, const char* at) {
    return std::string(id) + "," + at + ",dml retrieving data,dml retrieving data,eve,,,q,low\n";
  };
  struct Case {
    const char* name;
    RotationMode mode;
    std::string content;
    bool stale;
  };
  const Case cases[] = {
      {"yesterday's hour", RotationMode::Day, header + row("7", "2026-01-04T07:10:00Z"), true},
      {"exactly an hour ago", RotationMode::Day, header + row("7", "2026-01-05T06:00:01.5Z"), true},
      {"the clock stepped back into it", RotationMode::Day, header + row("7", "2026-01-05T07:00:05Z"), false},
      {"written a minute ago", RotationMode::Day, header + row("7", "2026-01-05T06:59:01Z"), false},
      {"last week's Monday", RotationMode::Week, header + row("7", "2025-12-29T23:00:00Z"), true},
      {"this Monday", RotationMode::Week, header + row("7", "2026-01-05T00:30:00Z"), false},
      {"last month's 5th", RotationMode::Month, header + row("7", "2025-12-05T12:00:00Z"), true},
      {"last January", RotationMode::Year, header + row("7", "2025-01-31T23:00:00Z"), true},
      {"this January", RotationMode::Year, header + row("7", "2026-01-01T00:00:00Z"), false},
      {"only the header", RotationMode::Day, header, false},
      {"a cut end", RotationMode::Day, header + row("7", "2026-01-04T07:10:00Z") + "8,2026-01-04", false},
      {"not a timestamp", RotationMode::Day, header + row("7", "yesterday"), false},
  };
  for (const Case& c : cases) {
    const std::string path = (dir / "next.csv").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_EQ(holds_an_earlier_cycle(path, c.mode, kNow), c.stale) << c.name;
  }
  EXPECT_FALSE(holds_an_earlier_cycle((dir / "missing.csv").string(), RotationMode::Day, kNow));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace norv::audit::worker
