#include "norv/audit/csv/csv_output.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include "csv_test_support.hpp"
#include "host/elog.h"
#include "norv/flock_wrapper/owned_fd.hpp"
#include "norv/testing/child_process.hpp"
#include "testing/in_process.hpp"

namespace norv::audit::csv_writer {
namespace {

using rotation::RotationMode;
using testing::kHeader;
using testing::python_rows;
using testing::read_bytes;
using testing::select_event;
using testing::write_bytes;

// What follows the event id in the row of `select_event("q")`. It starts with the comma, so an id
// put in front makes a whole line: "40" + kRow is record 40.
const std::string kRow = ",2024-03-05T07:08:09Z,dml retrieving data,dml retrieving data,alice,,,q,low\n";

class Output : public testing::TempDirTest {
 protected:
  CsvOutput create(const std::string& base, RotationMode mode = RotationMode::Off) {
    auto output = CsvOutput::create(base, mode);
    if (!output) ADD_FAILURE() << render_with_causes(output.error());
    return std::move(output).value();
  }
  // Event ids of the file's rows, the header skipped.
  std::vector<std::string> ids(const std::string& path) {
    std::vector<std::string> ids;
    for (const auto& row : python_rows(path)) {
      EXPECT_EQ(row.size(), 9u);
      // A header is dropped wherever it stands, so a result of {"1", "2"} says nothing about the
      // header's place; tests that care look at the first row or the raw bytes.
      if (row != kHeader) ids.push_back(row[0]);
    }
    return ids;
  }
};

TEST_F(Output, ANewFileIsPrivateAndGetsTheHeaderBeforeItsFirstRow) {
  // With the mask cleared, the permission bits found below are the ones the code asked for; a
  // usual mask such as 022 or 077 could hide a wider mode.
  const mode_t old_mask = ::umask(0);
  {
    CsvOutput output = create(file("audit.csv"));
    EXPECT_EQ(output.path(), file("audit.csv"));
    ASSERT_TRUE(output.add_event(select_event("q")));
    ASSERT_TRUE(output.add_event(select_event("q")));
  }  // released without a flush: its rows are written out all the same
  ::umask(old_mask);
  struct stat status {};
  ASSERT_EQ(::stat(file("audit.csv").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const auto rows = python_rows(file("audit.csv"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], kHeader);
  EXPECT_EQ(rows[1][0], "1");
  EXPECT_EQ(rows[2][0], "2");
}

TEST_F(Output, TheHeaderGoesOnlyIntoAFileThatWasEmptyAndOnlyWithARow) {
  const std::string header_row =
      "event_id,timestamp,event_name,event_type,user_name,db_name,table_name,query_text,importance\n";
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no file yet
    bool write_a_row;
    std::string expected;
  };
  const Case cases[] = {
      {"missing.csv", std::nullopt, true, header_row + "1" + kRow},
      {"empty.csv", "", true, header_row + "1" + kRow},
      {"header_only.csv", header_row, true, header_row + "1" + kRow},
      {"rows.csv", "7" + kRow + "40" + kRow + "41" + kRow, true, "7" + kRow + "40" + kRow + "41" + kRow + "42" + kRow},
      {"missing_untouched.csv", std::nullopt, false, ""},
      {"empty_untouched.csv", "", false, ""},
  };
  for (const Case& c : cases) {
    const std::filesystem::path dir = dir_ / (c.name + ".d");
    std::filesystem::create_directory(dir);
    const std::string path = (dir / c.name).string();
    if (c.content) write_bytes(path, *c.content);
    {
      CsvOutput output = create(path);
      if (c.write_a_row) {
        ASSERT_TRUE(output.add_event(select_event("q")));
      }
      ASSERT_TRUE(output.flush());
    }
    EXPECT_EQ(read_bytes(path), c.expected) << c.name;
  }
}

TEST_F(Output, NumberingResumesAfterTheLargestIdOfEveryFileOfTheSameStem) {
  const std::string base = file("audit.csv");
  const std::string header_row = "event_id,timestamp\n";
  // The current file is stale: the server was down when its turn in the ring came.
  write_bytes(rotation::generate_path(RotationMode::Day, base), "150" + kRow);
  write_bytes(file("audit_x1.csv"), "699" + kRow + "700" + kRow);
  write_bytes(file("audit_x2.csv"), "");          // an empty rotated file
  write_bytes(file("audit_x3.csv"), header_row);  // a header-only one
  write_bytes(file("audit.csv"), "300" + kRow);
  write_bytes(file("audit_x4.txt"), "9000" + kRow);  // another extension
  write_bytes(file("other.csv"), "9000" + kRow);     // another stem
  std::filesystem::create_directory(file("audit_dir.csv"));
  ::mkfifo(file("audit_fifo.csv").c_str(), 0600);  // must not hold the reading up

  // The day's file holds 150 and the base file 300, but audit_x1.csv holds 700, so the new row is
  // 701. Either 9000 would give 9001 if the extension or the stem were not compared.
  CsvOutput output = create(base, RotationMode::Day);
  ASSERT_TRUE(output.add_event(select_event("q")));
  ASSERT_TRUE(output.flush());
  EXPECT_EQ(ids(output.path()), (std::vector<std::string>{"150", "701"}));
}

TEST_F(Output, ABaseNameWithoutExtensionMakesEveryExtensionACandidate) {
  write_bytes(file("trail.log"), "300" + kRow);
  write_bytes(file("trail_07h_of_day"), "200" + kRow);
  write_bytes(file("trail.csv.old"), "250" + kRow);
  write_bytes(file("trial.csv"), "900" + kRow);
  // The candidates hold 300, 200 and 250, so the next id is 301; "trial" is another stem, and its
  // 900 would have given 901.
  CsvOutput output = create(file("trail"));
  ASSERT_TRUE(output.add_event(select_event("q")));
  ASSERT_TRUE(output.flush());
  EXPECT_EQ(ids(file("trail")), std::vector<std::string>{"301"});
}

TEST_F(Output, QueryTextsCannotMoveTheNumberingOfTheNextWriter) {
  {
    CsvOutput output = create(file("audit.csv"));
    // Read line by line, the second line of this query would pass for a row with id
    // 18446744073709551614 and push the next writer to the last possible id. Read as CSV records,
    // it lies inside a quoted field and does not count.
    ASSERT_TRUE(output.add_event(select_event("select 1\n18446744073709551614,x")));
    ASSERT_TRUE(output.add_event(select_event("\n900,\"\n")));
  }
  CsvOutput output = create(file("audit.csv"));
  ASSERT_TRUE(output.add_event(select_event("q")));
  ASSERT_TRUE(output.flush());
  EXPECT_EQ(ids(file("audit.csv")), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(Output, AFailedRowUsesUpItsIdAndTheIdsNeverWrap) {
  CsvOutput output = create(file("audit.csv"));
  ASSERT_TRUE(output.add_event(select_event("q")));
  // One timestamp before the epoch, one a second past the end of the year 9999, and one whose
  // nanoseconds make a full second. Each failure takes an id, 2, 3 and 4, so the next good row is
  // 5.
  for (const events::Timestamp at :
       {events::Timestamp{-1, 0}, events::Timestamp{253402300800, 0}, events::Timestamp{1709622489, 1'000'000'000}}) {
    const auto failed = output.add_event(select_event("q", at));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), Error::Kind::Store);
    EXPECT_EQ(render_with_causes(failed.error()), "Unable to store an event to the CSV file " + file("audit.csv") +
                                                      "\nCaused by:\n  -> the timestamp " + std::to_string(at.tv_sec) +
                                                      " s " + std::to_string(at.tv_nsec) +
                                                      " ns is outside the range of the timestamp column, "
                                                      "1970-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z");
  }
  ASSERT_TRUE(output.add_event(select_event("q")));
  ASSERT_TRUE(output.flush());
  EXPECT_EQ(ids(file("audit.csv")), (std::vector<std::string>{"1", "5"}));

  write_bytes(file("last.csv"), "18446744073709551615" + kRow);
  // Opening a file whose largest id is the 64-bit maximum succeeds; only the first event fails.
  // The flush then has nothing to add, and the file keeps its exact bytes.
  CsvOutput full = create(file("last.csv"));
  const auto failed = full.add_event(select_event("q"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().source()->message(), "every event id has been used: the last one is 18446744073709551615");
  ASSERT_TRUE(full.flush());
  EXPECT_EQ(read_bytes(file("last.csv")), "18446744073709551615" + kRow);
}

TEST_F(Output, ReopenWritesOutTheOldFileAndContinuesTheNumberingInTheNewOne) {
  CsvOutput output = create(file("a.csv"));
  ASSERT_TRUE(output.add_event(select_event("q")));

  const auto failed = output.reopen_file(file("missing/b.csv"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(render_with_causes(failed.error()), "Unable to open file " + file("missing/b.csv") +
                                                    "\nCaused by:\n  -> No such file or directory (os error 2)");
  EXPECT_EQ(output.path(), file("a.csv"));
  ASSERT_TRUE(output.add_event(select_event("q")));

  write_bytes(file("b.csv"), "9000" + kRow);  // a larger id in use there: the numbering goes on after it
  ASSERT_TRUE(output.reopen_file(file("b.csv")));
  EXPECT_EQ(output.path(), file("b.csv"));
  EXPECT_EQ(ids(file("a.csv")), (std::vector<std::string>{"1", "2"}));
  ASSERT_TRUE(output.add_event(select_event("q")));

  ASSERT_TRUE(output.reopen_file(file("c.csv")));
  ASSERT_TRUE(output.add_event(select_event("q")));
  ASSERT_TRUE(output.flush());
  EXPECT_EQ(read_bytes(file("b.csv")), "9000" + kRow + "9001" + kRow);
  EXPECT_EQ(python_rows(file("c.csv")).front(), kHeader);
  EXPECT_EQ(ids(file("c.csv")), std::vector<std::string>{"9002"});
  EXPECT_EQ(output.base_path, file("a.csv"));
}

TEST_F(Output, OpenFailuresNameTheFileAndTheirCause) {
  std::filesystem::create_directory(file("locked"));
  ::chmod(file("locked").c_str(), 0500);
  const std::pair<std::string, std::string> cases[] = {
      {file("."), "Is a directory (os error 21)"},
      {file("missing/audit.csv"), "No such file or directory (os error 2)"},
  };
  for (const auto& [path, cause] : cases) {
    const auto output = CsvOutput::create(path, RotationMode::Off);
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().kind(), Error::Kind::Open);
    EXPECT_EQ(render_with_causes(output.error()), "Unable to open file " + path + "\nCaused by:\n  -> " + cause);
  }
  // Root may write anywhere; a server's own user may not.
  const std::string locked = file("locked/audit.csv");
  // Giving up root cannot be undone within a process, so it happens in a child. The exit status
  // tells the cases apart: 2 when the ids could not be changed, 1 when the outcome or its message
  // is wrong.
  const int status = norv::testing::run_in_child([&] {
    // The group goes first: once the user id is no longer root, setgid would be refused.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
    const auto output = CsvOutput::create(locked, RotationMode::Off);
    return !output && render_with_causes(output.error()) ==
                          "Unable to open file " + locked + "\nCaused by:\n  -> Permission denied (os error 13)"
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
}

// Runs `body` in a child process whose files may not grow beyond `limit` bytes, as a full
// disk stops them; the child's exit status is the body's result.
template <typename Body>
int with_file_size_limit(rlim_t limit, Body body) {
  return norv::testing::run_in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit bound{};
    ::getrlimit(RLIMIT_FSIZE, &bound);
    bound.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) return 100;
    return body(bound);
  });
}

TEST_F(Output, AFullFileSystemFailsFlushesAndRowsWhileTheBufferedRowsWait) {
  const std::string path = file("audit.csv");
  const int status = with_file_size_limit(0, [&](rlimit& bound) {
    CsvOutput output = create(path);
    if (!output.add_event(select_event("q"))) return 1;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto failed = output.flush();
      if (failed || failed.error().kind() != Error::Kind::Flush ||
          render_with_causes(failed.error()) !=
              "Unable to flush file " + path + "\nCaused by:\n  -> File too large (os error 27)") {
        return 2;
      }
    }
    if (output.buffered_rows() != 1) return 3;
    // Once the buffer is full a row cannot be taken either.
    Result<void, Error> added;
    for (int i = 0; i < 1000 && added; ++i) added = output.add_event(select_event(std::string(100, 'x')));
    if (added || render_with_causes(added.error()) != "Unable to store an event to the CSV file " + path +
                                                          "\nCaused by:\n  -> File too large (os error 27)") {
      return 4;
    }
    // A caller that leaves counts what it loses; their ids stay used up, and the header
    // goes with the next row.
    if (output.drop_buffered() < 2 || output.buffered_rows() != 0) return 5;
    bound.rlim_cur = RLIM_INFINITY;
    if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) return 6;
    if (!output.add_event(select_event("after")) || !output.flush()) return 7;
    return 0;
  });
  EXPECT_EQ(status, 0);
  const auto rows = python_rows(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], kHeader);
  EXPECT_GT(std::stoul(rows[1][0]), 2u);
  EXPECT_EQ(rows[1][7], "after");
}

TEST_F(Output, AWriteStoppedPartWayLeavesOnlyWholeRowsAndTheRestFollowsWhole) {
  const std::string path = file("audit.csv");
  const int status = with_file_size_limit(5000, [&](rlimit& bound) {
    CsvOutput output = create(path);
    for (int i = 0; i < 60; ++i) {
      if (!output.add_event(select_event("select \"" + std::to_string(i) + "\",\n" + std::string(i, 'x')))) return 3;
    }
    const auto failed = output.flush();
    if (failed || failed.error().source()->message() != "File too large (os error 27)") return 4;
    // Cut back to the last whole row: a reader finds nothing broken, a next writer nothing to join.
    const std::string written = read_bytes(path);
    if (written.size() >= 5000 || written.empty() || written.back() != '\n') return 5;
    if (python_rows(path).size() < 2) return 6;
    bound.rlim_cur = RLIM_INFINITY;
    if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) return 7;
    return output.flush() ? 0 : 8;
  });
  ASSERT_EQ(status, 0);
  const auto written = ids(path);
  ASSERT_EQ(written.size(), 60u);
  for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], std::to_string(i + 1));
}

TEST_F(Output, ACutRowThatADeadWriterLeftIsCutOffWithAWarning) {
  hostsim::testing::init_process();
  hostsim::testing::take_reports();
  const std::string path = file("audit.csv");
  const std::string header_row =
      "event_id,timestamp,event_name,event_type,user_name,db_name,table_name,query_text,importance\n";
  const std::string cut = "2,2024-03-05T07:08:09Z,dml retrieving data,dml retrieving data,alice,,,\"caf\xc3";
  write_bytes(path, header_row + "1" + kRow + cut);
  {
    CsvOutput output = create(path);
    ASSERT_TRUE(output.add_event(select_event("q")));
  }
  EXPECT_EQ(read_bytes(path), header_row + "1" + kRow + "2" + kRow);
  const auto reports = hostsim::testing::take_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, WARNING);
  EXPECT_EQ(reports[0].message, "norv_audit: the CSV file " + path + " ended in a cut row; its last " +
                                    std::to_string(cut.size()) + " bytes were removed");
}

TEST_F(Output, AWriterNumbersItsBufferedRowsAfterThoseAnotherWroteMeanwhile) {
  const std::string path = file("audit.csv");
  CsvOutput worker = create(path);
  ASSERT_TRUE(worker.add_event(select_event("worker 1")));
  ASSERT_TRUE(worker.flush());
  ASSERT_TRUE(worker.add_event(select_event("worker 2")));  // buffered, numbered 2 for now
  {
    CsvOutput stop_hook = create(path);  // resumes after 1, as the file shows
    ASSERT_TRUE(stop_hook.add_event(select_event("stop")));
    ASSERT_TRUE(stop_hook.flush());
  }
  ASSERT_TRUE(worker.add_event(select_event("worker 3")));
  ASSERT_TRUE(worker.flush());
  ASSERT_TRUE(worker.add_event(select_event("worker 4")));
  ASSERT_TRUE(worker.flush());
  std::vector<std::vector<std::string>> written;
  for (const auto& row : python_rows(path)) {
    if (row != kHeader) written.push_back({row[0], row[7]});
  }
  EXPECT_EQ(written, (std::vector<std::vector<std::string>>{
                         {"1", "worker 1"}, {"2", "stop"}, {"3", "worker 2"}, {"4", "worker 3"}, {"5", "worker 4"}}));
}

TEST_F(Output, AWriteOutWaitsBoundedForAStuckHolderOfTheLockAndKeepsItsRows) {
  const std::string path = file("audit.csv");
  CsvOutput output = create(path);
  ASSERT_TRUE(output.add_event(select_event("q")));
  const flock_wrapper::OwnedFd holder(::open(path.c_str(), O_RDONLY));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  const auto failed = output.flush();
  ASSERT_FALSE(failed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(render_with_causes(failed.error()), "Unable to flush file " + path + "\nCaused by:\n  -> Could not lock file " +
                                                    path + "\n  -> EAGAIN: Resource temporarily unavailable");
  EXPECT_EQ(output.buffered_rows(), 1u);
  ::flock(holder.get(), LOCK_UN);
  ASSERT_TRUE(output.flush());
  EXPECT_EQ(ids(path), std::vector<std::string>{"1"});
}

TEST_F(Output, AFifoOrADeviceAtThePathIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo(file("audit.csv").c_str(), 0600), 0);
  for (const std::string& path : {file("audit.csv"), std::string("/dev/full")}) {
    const auto output = CsvOutput::create(path, RotationMode::Off);
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().kind(), Error::Kind::Open);
    EXPECT_NE(render_with_causes(output.error()).find("is not a regular file but a"), std::string::npos);
  }
  CsvOutput output = create(file("other.csv"));
  const auto failed = output.reopen_file(file("audit.csv"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(render_with_causes(failed.error()), "Unable to open file " + file("audit.csv") + "\nCaused by:\n  -> '" +
                                                    file("audit.csv") + "' is not a regular file but a FIFO");
}

TEST_F(Output, AnOldFileThatCannotBeWrittenOutGivesAWarningAndTheSwitchGoesOn) {
  const std::string old_path = file("old.csv");
  const std::string next_path = file("next.csv");
  const int status = with_file_size_limit(0, [&](rlimit&) {
    hostsim::testing::init_process();
    hostsim::testing::take_reports();
    CsvOutput output = create(old_path);
    if (!output.add_event(select_event("q"))) return 1;
    if (!output.reopen_file(next_path) || output.path() != next_path) return 2;
    const auto reports = hostsim::testing::take_reports();
    if (reports.size() != 1 || reports[0].level != WARNING || reports[0].file != "norv_audit::csv_writer") return 3;
    return reports[0].message == "norv_audit: unable to flush previous CSV file " + old_path +
                                     ": File too large (os error 27)"
               ? 0
               : 4;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace norv::audit::csv_writer
