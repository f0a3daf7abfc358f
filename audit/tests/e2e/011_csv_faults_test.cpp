// The CSV trail under faults, with the module as the server runs it: a full disk and the
// restarts after it, a FIFO where a file should be, the clock stepping back across a rotation,
// resumption over many large files, and the stop hook writing while the worker still writes.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "audit_scenario.hpp"

namespace norv::audit::testing {
namespace {

namespace fs = std::filesystem;

const std::string kStarted = "wait-log 'norv_audit background processing started'\n";

// A directory outside the data directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "norv_e2e_csv_XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Whether the file is valid UTF-8, as Python decodes it.
bool python_finds_utf8(const fs::path& file) {
  const std::string command = "python3 -c \"import sys; open(sys.argv[1], 'rb').read().decode('utf-8')\" '" +
                              file.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// Each id of the rows (the header left out) with how often it appears.
std::map<std::string, int> id_counts(const std::vector<Row>& rows) {
  std::map<std::string, int> counts;
  for (const Row& row : rows) {
    if (row != kHeader) ++counts[row.at(0)];
  }
  return counts;
}

std::vector<std::string> repeated_ids(const std::vector<Row>& rows) {
  std::vector<std::string> repeated;
  for (const auto& [id, count] : id_counts(rows)) {
    if (count > 1) repeated.push_back(id);
  }
  return repeated;
}

std::string events_script(const std::string& session, int count, const std::string& text) {
  std::string script;
  for (int i = 0; i < count; ++i) script += session + "&: fire DmlSelect_hook '" + text + std::to_string(i) + "'\n";
  return script + "wait " + session + "\n";
}

TEST(CsvFaults, AFullDiskThenSpaceAndTwoRestartsLeaveWholeRowsWithNoIdTwice) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir disk;
  if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    const fs::path& at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk.path()};
  const std::string csv = disk.file("audit.csv");
  const std::string conf = conf_with("norv_audit.csv_file = '" + csv + "'\n");
  // Two-byte characters, so that the disk runs out inside one as likely as not.
  const std::string text = "sélect ééééééééééééééééééééééééééééééééééééééééééééé ";

  auto full = run("start\n" + kStarted + "session A\n" + events_script("A", 1500, text) +
                      "wait-log 'unable to flush a CSV writer'\nclose A\nstop fast\n",
                  conf);
  EXPECT_GE(full.logged("No space left on device").size(), 1u);
  const auto lost = full.logged("audit events could not be written to the CSV file " + csv + " and are lost");
  ASSERT_EQ(lost.size(), 1u) << full.err;

  ASSERT_EQ(::mount("tmpfs", disk.path().c_str(), "tmpfs", MS_REMOUNT, "size=4m"), 0);
  for (const char* round : {"second", "third"}) {
    run("start\n" + kStarted + "session A\n" + events_script("A", 20, round) + "close A\nstop fast\n", conf);
  }

  ASSERT_TRUE(python_finds_utf8(csv));
  const std::vector<Row> rows = read_csv(csv);
  ASSERT_GT(rows.size(), 100u);
  for (const Row& row : rows) ASSERT_EQ(row.size(), 9u) << row.at(0);
  EXPECT_EQ(repeated_ids(rows), std::vector<std::string>{});
  std::size_t later = 0;
  for (const Row& row : rows) later += row[7].starts_with("second") || row[7].starts_with("third");
  EXPECT_EQ(later, 40u);
}

TEST(CsvFaults, AFifoAtTheCsvOrTheFilterPathIsRefusedAtStartReloadAndStop) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string refused = "'" + fifo + "' is not a regular file but a FIFO";

  auto at_start = run("start\nwait-log 'initialize a CSV output'\nstop mode 3\n",
                      conf_with("norv_audit.csv_file = '" + fifo + "'\nnorv_audit.toml_file = '" + fifo + "'\n"));
  const auto filter = at_start.logged("Unable to initialize norv_audit TOML config");
  ASSERT_EQ(filter.size(), 1u);
  EXPECT_NE(filter[0].message.find(refused), std::string::npos);
  // The worker's start, then the stop hook's own write at the immediate stop.
  const auto opens = at_start.logged("norv_audit: can't initialize a CSV output: Unable to open file " + fifo);
  std::set<std::string> kinds;
  for (const auto& line : opens) {
    kinds.insert(line.kind);
    EXPECT_NE(line.message.find(refused), std::string::npos);
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"bgworker", "postmaster"}));
  EXPECT_EQ(at_start.logged("norv_audit initialized").size(), 1u);

  auto at_reload = run("start\n" + kStarted + "session A\nA: fire DmlSelect_hook 'before'\nwait-file audit.csv before\n" +
                           "conf norv_audit.csv_file = '" + fifo + "'\nreload\n" +
                           "wait-log 'unable to change the CSV output path'\nA: fire DmlSelect_hook 'after'\n"
                           "close A\nstop fast\n",
                       csv_conf());
  const auto change = at_reload.logged("norv_audit: unable to change the CSV output path: Unable to open file " + fifo);
  ASSERT_GE(change.size(), 1u);  // and again at idle turns, which retry the switch
  EXPECT_NE(change[0].message.find(refused), std::string::npos);
  EXPECT_EQ(column_of(action_rows(at_reload), 7), (std::vector<std::string>{"before", "after"}));
}

// 2026-01-05 06:59:59, 07:00:01 and 06:59:58 UTC.
constexpr const char* kBeforeTheHour = "1767596399";
constexpr const char* kAfterTheHour = "1767596401";
constexpr const char* kBackBeforeTheHour = "1767596398";

std::string set_clock(const char* seconds) { return std::string("file now.txt\n") + seconds + "\nend\n"; }

TEST(CsvFaults, TheClockSteppingBackAcrossTheHourLosesNoRow) {
  ScopedEnv zone("TZ", "UTC");
  ScopedEnv clock("NORV_AUDIT_TEST_NOW_FILE", "now.txt");
  ScopedEnv fast("NORV_AUDIT_TEST_SLEEP_DIVISOR", "10");
  auto result = run(set_clock(kBeforeTheHour) + "start\n" + kStarted +
                        "session A\nA: fire DmlSelect_hook 'one'\nA: fire DmlSelect_hook 'two'\n"
                        "wait-file audit_06h_of_day.csv two\n" +
                        set_clock(kAfterTheHour) +
                        "wait-log 'CSV output is changed to'\nA: fire DmlSelect_hook 'three'\n"
                        "wait-file audit_07h_of_day.csv three\n" +
                        set_clock(kBackBeforeTheHour) +
                        "wait-log 'CSV output is changed to' count 2\nA: fire DmlSelect_hook 'four'\n"
                        "wait-file audit_06h_of_day.csv four\nclose A\nstop fast\n",
                    csv_conf("norv_audit.csv_file_rotation = 'day'\n"));
  EXPECT_EQ(result.logged("CSV output file has rotated: 'audit_07h_of_day.csv' -> 'audit_06h_of_day.csv'").size(), 1u);
  std::vector<Row> rows = audit_rows(result, "audit_06h_of_day.csv");
  const std::vector<Row> later = audit_rows(result, "audit_07h_of_day.csv");
  rows.insert(rows.end(), later.begin(), later.end());
  std::multiset<std::string> texts;
  for (const Row& row : rows) {
    if (row[2] == "dml retrieving data") texts.insert(row[7]);
  }
  EXPECT_EQ(texts, (std::multiset<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(column_of(action_rows(result, "audit_06h_of_day.csv"), 7), (std::vector<std::string>{"one", "two", "four"}));
  EXPECT_EQ(repeated_ids(rows), std::vector<std::string>{});
}

// Rows of one size, numbered from `first`, as the worker writes them.
void write_rows(const std::string& path, std::uint64_t first, std::uint64_t count, const std::string& tail = "") {
  std::ofstream out(path, std::ios::binary);
  out << "event_id,timestamp,event_name,event_type,user_name,db_name,table_name,query_text,importance\n";
  const std::string row = ",2026-01-04T07:10:00Z,dml retrieving data,dml retrieving data,alice,,,\"select 1,\n" +
                          std::string(150, 'x') + "\",low\n";
  for (std::uint64_t id = first; id < first + count; ++id) out << id << row;
  out << tail;
}

TEST(CsvFaults, ResumptionOverManyLargeRotatedFilesGoesOnAfterTheLargestId) {
  ScopedEnv zone("TZ", "UTC");
  ScopedEnv clock("NORV_AUDIT_TEST_NOW_FILE", "now.txt");
  TempDir dir;
  // Twelve hours of rows, 2 MB each; the newest is not the current file, and one ends in a
  // cut row, which only a reading from its start can place.
  constexpr std::uint64_t kRowsPerFile = 10'000;
  for (int hour = 8; hour < 20; ++hour) {
    char name[32];
    std::snprintf(name, sizeof name, "audit_%02dh_of_day.csv", hour);
    write_rows(dir.file(name), 1 + static_cast<std::uint64_t>(hour - 8) * kRowsPerFile, kRowsPerFile,
               hour == 12 ? "50001,2026-01-04T12:59:59Z,cut" : "");
  }
  const std::uint64_t largest = 12 * kRowsPerFile;
  auto result = run(set_clock(kBeforeTheHour) + "start\n" + kStarted +
                        "session A\nA: fire DmlSelect_hook 'next'\nwait-file " + dir.file("audit_06h_of_day.csv") +
                        " next\nclose A\nstop fast\n",
                    conf_with("norv_audit.csv_file = '" + dir.file("audit.csv") + "'\n"
                              "norv_audit.csv_file_rotation = 'day'\n"));
  const std::vector<Row> rows = read_csv(dir.file("audit_06h_of_day.csv"));
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], std::to_string(largest + 1));
  EXPECT_EQ(rows[1][2], "server started");
}

TEST(CsvFaults, AnImmediateStopUnder16SessionsGivesNoIdTwice) {
  ScopedEnv fast("NORV_AUDIT_TEST_SLEEP_DIVISOR", "10");
  for (int round = 0; round < 4; ++round) {
    std::string script = "start\n" + kStarted;
    const std::string names = "ABCDEFGHIJKLMNOP";
    for (char name : names) script += std::string("session ") + name + "\n";
    // Long rows fill the worker's buffer every few rows, so that it writes out all the time,
    // also while the stop hook numbers and writes its row.
    const std::string text(3000, 'q');
    for (int i = 0; i < 60; ++i) {
      for (char name : names) script += std::string(1, name) + "&: fire DmlSelect_hook '" + text + "'\n";
      if (i == 30) script += "wait-file audit.csv " + text + "\n";
    }
    script += "stop immediate\n";
    auto result = run(script, csv_conf(), false);
    const std::vector<Row> rows = audit_rows(result);
    std::size_t stops = 0;
    for (const Row& row : rows) stops += row.size() > 7 && row[7] == "immediate shutdown";
    ASSERT_EQ(stops, 1u) << result.read_file("audit.csv");
    for (const Row& row : rows) ASSERT_EQ(row.size(), 9u);
    EXPECT_EQ(repeated_ids(rows), std::vector<std::string>{}) << "round " << round;
  }
}

}  // namespace
}  // namespace norv::audit::testing
