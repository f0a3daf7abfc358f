// The worker as the server runs it: the choice of output, reloads, rotation, draining at a
// stop, the filter, a held worker and an unwritable file.
#include <gtest/gtest.h>

#include <set>

#include "audit_scenario.hpp"

namespace norv::audit::testing {
namespace {

// Script line placed after "start" so that events are fired only once the worker has begun
// processing. Tests without a usable output wait for 'must be specified' instead.
const std::string kStarted = "wait-log 'norv_audit background processing started'\n";

// Covers no output, an unusable path and two outputs at once.
TEST(Worker, OutputChoice) {
  auto neither = run("start\nwait-log 'must be specified'\nstop fast\n", conf_with());
  EXPECT_EQ(neither.logged("norv_audit: either CSV output or a REST endpoint must be specified").size(), 1u);

  // Creating logs/keep makes logs a directory. The worker ignores that path and is then left with
  // no output, so both messages are expected.
  auto directory = run("file logs/keep\nend\nstart\nwait-log 'must be specified'\nstop fast\n",
                       conf_with("norv_audit.csv_file = 'logs'\n"));
  EXPECT_EQ(directory.logged("norv_audit: CSV output path is a directory 'logs', ignoring").size(), 1u);
  EXPECT_EQ(directory.logged("either CSV output or a REST endpoint must be specified").size(), 1u);

  // With both outputs set, CSV wins; the row count shows that events really reach the file and not
  // just that the choice was logged.
  auto both = run("start\n" + kStarted + "session A\nA: fire DmlSelect_hook 'q'\nclose A\nstop fast\n",
                  csv_conf("norv_audit.rest_url = 'http://127.0.0.1:9/'\n"));
  EXPECT_EQ(both.logged("Only the CSV output will be enabled!").size(), 1u);
  EXPECT_EQ(both.logged("norv_audit background processing started with a CSV output audit.csv").size(), 1u);
  EXPECT_EQ(action_rows(both).size(), 1u);
}

// Queues 200 inserts and stops the server right after them, so entries may still be waiting when
// the stop arrives. The number stays below the default queue capacity of 1000.
TEST(Worker, StopDrainsTheQueueBeforeLeaving) {
  std::string script = "start\n" + kStarted + "session A\n";
  for (int i = 0; i < 200; ++i) script += "A&: fire DmlInsert_hook 'insert " + std::to_string(i) + "'\n";
  script += "wait A\nclose A\nstop fast\n";
  auto result = run(script, csv_conf());
  EXPECT_EQ(action_rows(result).size(), 200u);
  auto rows = audit_rows(result);
  ASSERT_EQ(rows.size(), 204u);  // the header, the start, the login, 200 inserts and the stop
  // Row 0 is the header, so row i must carry id i. Ids 1 to 203 without a gap show that nothing
  // was lost or written out of order.
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i][0], std::to_string(i));
  // The stop is itself an audit event and must be written after everything queued before it.
  EXPECT_EQ(rows.back()[2], "server stopped");
  EXPECT_EQ(result.logged("norv_audit processing: leave").size(), 1u);
}

TEST(Worker, ReloadFollowsThePathAndTheModeAndKeepsTheOutputOnBadValues) {
  // Four reloads in turn: the same path spelled differently, a new path, an invalid rotation and a
  // removed path. Only the second may move the output. The wait for 'two' in the old file matters:
  // without it, that event could still be queued when the path changes and land in the new file.
  auto result = run("file logs/keep\nend\nstart\n" + kStarted +
                        "session A\nA: fire DmlSelect_hook 'one'\nwait-file logs/audit.csv one\n"
                        "conf norv_audit.csv_file = 'logs/./audit.csv'\nreload\n"
                        "A: fire DmlSelect_hook 'two'\nwait-file logs/audit.csv two\n"
                        "conf norv_audit.csv_file = 'logs/other.csv'\nreload\n"
                        "wait-log 'norv_audit: CSV output is changed to'\n"
                        "A: fire DmlSelect_hook 'three'\n"
                        "conf norv_audit.csv_file_rotation = 'Hourly'\nreload\n"
                        "wait-log 'incorrect value of parameter csv_file_rotation'\n"
                        "A: fire DmlSelect_hook 'four'\n"
                        "conf-unset norv_audit.csv_file\nreload\nwait-log 'has disappeared'\n"
                        "A: fire DmlSelect_hook 'five'\nclose A\nstop fast\n",
                    conf_with("norv_audit.csv_file = 'logs/audit.csv'\n"));
  EXPECT_EQ(result.logged("CSV output path has changed in configuration: 'logs/audit.csv' -> 'logs/other.csv'").size(),
            1u);
  // logs/./audit.csv names the same file as before, so it must not be reported as a change.
  EXPECT_EQ(result.logged("path has changed in configuration: 'logs/audit.csv' -> 'logs/./audit.csv'").size(), 0u);
  EXPECT_EQ(result.logged("norv_audit: CSV output is changed to 'logs/other.csv'").size(), 1u);
  auto first = action_rows(result, "logs/audit.csv");
  auto second = action_rows(result, "logs/other.csv");
  ASSERT_EQ(first.size(), 2u);
  // Events three, four and five: the rejected rotation and the missing path both leave
  // logs/other.csv in use.
  ASSERT_EQ(second.size(), 3u) << result.read_file("logs/other.csv");
  EXPECT_EQ(audit_rows(result, "logs/other.csv")[0], kHeader);
  // The start, the login, 'one' and 'two' took ids 1 to 4 in the first file.
  EXPECT_EQ(second[0][0], "5");  // the numbering runs on across files
  EXPECT_EQ(second[0][7], "three");
  EXPECT_EQ(second[2][7], "five");
  EXPECT_EQ(result.logged("processing: leave").size(), 1u);
}

// 2026-01-05 06:59:59 and 07:00:01 UTC, a Monday.
constexpr const char* kBeforeTheHour = "1767596399";
// Two seconds after kBeforeTheHour but in the next hour, so the file name moves from 06h to 07h.
constexpr const char* kAfterTheHour = "1767596401";

TEST(Worker, RotationAtTheHourClearsTheNextFileOnce) {
  // Pinned so that the two instants fall in hours 06 and 07 whatever the machine's own zone is.
  ScopedEnv zone("TZ", "UTC");
  ScopedEnv clock("NORV_AUDIT_TEST_NOW_FILE", "now.txt");
  ScopedEnv fast("NORV_AUDIT_TEST_SLEEP_DIVISOR", "10");
  // The 07h file exists beforehand with a row of the previous day. Its id 7 must raise the
  // numbering at the start, yet the row must vanish when rotation reaches that file. Rewriting
  // now.txt midway moves the clock, and the wait for 'before' ensures that this event is written
  // under the old hour.
  auto result = run(std::string("file now.txt\n") + kBeforeTheHour +
                        "\nend\n"
                        "file audit_07h_of_day.csv\n"
                        "event_id,timestamp,event_name,event_type,user_name,db_name,table_name,query_text,importance\n"
                        "7,2026-01-04T07:10:00Z,x,x,,,,yesterday,low\nend\n"
                        "start\n" +
                        kStarted +
                        "session A\nA: fire DmlSelect_hook 'before'\n"
                        "wait-file audit_06h_of_day.csv before\n"
                        "file now.txt\n" +
                        kAfterTheHour +
                        "\nend\n"
                        "wait-log 'CSV output is changed to'\n"
                        "A: fire DmlSelect_hook 'after'\nclose A\nstop fast\n",
                    csv_conf("norv_audit.csv_file_rotation = 'day'\n"));
  EXPECT_EQ(result.logged("norv_audit: CSV output file has rotated: 'audit_06h_of_day.csv' -> 'audit_07h_of_day.csv'")
                .size(),
            1u);
  auto before = audit_rows(result, "audit_06h_of_day.csv");
  auto after = audit_rows(result, "audit_07h_of_day.csv");
  ASSERT_EQ(before.size(), 4u);  // the header, the start, the login, the event
  EXPECT_EQ(before[1][0], "8");  // resumed after the largest id of the files of the stem
  EXPECT_EQ(before[3][7], "before");
  ASSERT_EQ(after.size(), 3u) << result.read_file("audit_07h_of_day.csv");  // the old row is gone
  EXPECT_EQ(after[0], kHeader);
  // Ids 8, 9 and 10 went to the 06h file. The third line of this file is left for the server's
  // stop.
  EXPECT_EQ(after[1][0], "11");
  EXPECT_EQ(after[1][7], "after");
  // The time follows now.txt, which holds whole seconds, so there is no fraction.
  EXPECT_EQ(after[1][1], "2026-01-05T07:00:01Z");
}

TEST(Worker, TheFilterDropsASwitchedOffCategory) {
  // As use_importance is false, the [events] switches decide: the select falls under dml-retrieve
  // and is dropped, the insert under dml-modify and is kept. The debug5 level lets the two
  // messages checked below into the log.
  auto result = run("file norv_audit.toml\nuse_importance = false\n[events]\ndml-retrieve = false\n"
                    "dml-modify = true\n[importance]\nend\n"
                    "start\n" + kStarted + "session A\nA: fire DmlSelect_hook 'dropped'\n"
                    "A: fire DmlInsert_hook 'kept'\nclose A\nstop fast\n",
                    csv_conf("log_min_messages = debug5\n"));
  auto rows = action_rows(result);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][7], "kept");
  EXPECT_EQ(result.logged("ignored, because this event type 'dml-retrieve' is not setted as needed in config").size(),
            1u);
  EXPECT_EQ(result.logged("Event received: Event { event_kind: DmlModify(Insert { query_text: \"kept\" })").size(), 1u);
}

TEST(Worker, AHeldWorkerLosesOnlyTheWarnedEventsAndIdsStayContiguous) {
  ScopedEnv fast("NORV_AUDIT_TEST_SLEEP_DIVISOR", "1000");
  // The worker is paused before the session opens, so the login and eight selects compete for a
  // queue of 4.
  std::string script = "start\n" + kStarted + "signal worker norv_audit_worker SIGSTOP\nsession A\n";
  for (int i = 0; i < 8; ++i) script += "A: fire DmlSelect_hook 'held " + std::to_string(i) + "'\n";
  script += "signal worker norv_audit_worker SIGCONT\nA: fire DmlSelect_hook 'after'\nclose A\nstop fast\n";
  auto result = run(script, csv_conf("norv_audit.queue_capacity = '4'\n"));
  std::size_t dropped = result.logged("norv_audit: the audit queue is full (attempt 60)").size();
  // How many are lost depends on timing, so only a minimum is required.
  EXPECT_GE(dropped, 1u);
  auto actions = action_rows(result);
  // Nine selects are fired, eight held and one after the pause. Each warning must stand for
  // exactly one lost event: 5 warnings leave 4 rows.
  ASSERT_EQ(actions.size(), 9 - dropped) << result.read_file("audit.csv");
  EXPECT_EQ(actions.back()[7], "after");
  auto rows = audit_rows(result);
  // A dropped event must not use up an id, so the numbers stay gapless even after losses.
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i][0], std::to_string(i));
}

TEST(Worker, ADeviceAtTheCsvPathIsRefusedWithItsReason) {
  auto result = run("start\nwait-log 'initialize a CSV output'\nstop fast\n",
                    conf_with("norv_audit.csv_file = '/dev/full'\n"));
  auto errors = result.logged("norv_audit: can't initialize a CSV output: Unable to open file /dev/full");
  ASSERT_GE(errors.size(), 1u);
  EXPECT_NE(errors[0].message.find("'/dev/full' is not a regular file but a character device"), std::string::npos);
}

// With no output the worker leaves, although start_up had marked the consumer as running. Two
// selects against a capacity of 1 would then fill the queue; the absence of both messages shows
// that backends drop events without retrying.
TEST(Worker, WithTheWorkerGoneBackendsDropAtOnce) {
  auto result = run("start\nwait-log 'must be specified'\nsession A\n"
                    "A: fire DmlSelect_hook 'nobody drains this'\nA: fire DmlSelect_hook 'nor this'\n"
                    "close A\nstop fast\n",
                    conf_with("norv_audit.queue_capacity = '1'\n"));
  EXPECT_EQ(result.logged("the audit queue is full").size(), 0u);
  EXPECT_EQ(result.logged("allocated memory is exhausted").size(), 0u);
}

}  // namespace
}  // namespace norv::audit::testing
