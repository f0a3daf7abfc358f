// The server's start, stop and recovery: queued like every other event, except that an
// immediate or unexpected stop is written at once by the stop hook, whatever the filter says.
#include <gtest/gtest.h>

#include "audit_scenario.hpp"

namespace norv::audit::testing {
namespace {

// Holds the scenario until the worker reports that it is running, so the commands after it meet a
// worker that can take events.
const std::string kStarted = "wait-log 'norv_audit background processing started'\n";
// PostgreSQL loads these libraries in list order. The fixture comes first, so its hooks are
// already in place when libnorv_audit installs its own, and they become the previous hooks that it
// calls.
const std::string kWithFixture = std::string("shared_preload_libraries = '") + kFixtureModule + ", libnorv_audit'\n";

// A filter that lets everything through except the server's own start and stop.
const std::string kInstanceOff =
    "file norv_audit.toml\nuse_importance = false\n[events]\ndml-retrieve = true\nrecovery = true\n"
    "instance = false\n[importance]\nend\n";

// Drops the first two columns, leaving event name, type, user, database, table, text and
// importance.
Row columns_of(const Row& row) { return Row(row.begin() + 2, row.end()); }

// The first recovery event comes from the server's own start, before any session, and so has no
// user. The others are fired from session A and carry postgres. States 4 and 5 have event names of
// their own; the others share one name and put the state in the text, with 9 and -1 given as
// unrecognized.
TEST(ServerStartStop, RecoveryStatesGiveTheirEvents) {
  auto result = run("start recovery 4\n" + kStarted +
                        "session A\nA: fire ServerRecovery_hook 5\nA: fire ServerRecovery_hook 6\n"
                        "A: fire ServerRecovery_hook 9\nA: fire ServerRecovery_hook -1\n"
                        "A: fire ServerRecovery_hook 0\nclose A\nstop fast\n",
                    kWithFixture + "norv_audit.csv_file = 'audit.csv'\n");
  auto rows = audit_rows(result);
  ASSERT_EQ(rows.size(), 10u) << result.read_file("audit.csv");
  const std::vector<Row> expected = {
      {"crash recovery initiated", "information recovery", "", "", "", "", "medium"},
      {"server started", "instance start/stop control", "", "", "", "", "high"},
      {"connection created:[local]:", "authentication control", "postgres", "postgres", "", "", "medium"},
      {"archive recovery initiated", "information recovery", "postgres", "", "", "", "medium"},
      {"recovery initiated", "information recovery", "postgres", "", "", "in production", "medium"},
      {"recovery initiated", "information recovery", "postgres", "", "", "unrecognized db status code", "medium"},
      {"recovery initiated", "information recovery", "postgres", "", "", "unrecognized db status code", "medium"},
      {"recovery initiated", "information recovery", "postgres", "", "", "starting up", "medium"},
      {"server stopped", "instance start/stop control", "", "", "", "fast shutdown", "high"},
  };
  // Skips the header, which is why ten rows are needed for nine expected ones.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(columns_of(rows[i + 1]), expected[i]) << i;
  for (const char* state : {"4", "5", "6", "9", "-1", "0"}) {
    EXPECT_EQ(result.logged(std::string("fixture: ServerRecovery_hook(") + state + ")").size(), 1u) << state;
  }
  EXPECT_EQ(result.logged("fixture: ServerStart_hook()").size(), 1u);
}

TEST(ServerStartStop, StopsBelowImmediateAreQueuedAndFiltered) {
  auto smart = run("start\n" + kStarted + "stop mode 1\n", csv_conf());
  auto rows = audit_rows(smart);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back()[2], "server stopped");
  EXPECT_EQ(rows.back()[7], "smart shutdown");

  // The mode -1 is not a known one, so its text is unexpected shutdown, but it is below immediate
  // and still takes the queue.
  auto negative = run("start\n" + kStarted + "session A\nA: fire ServerStop_hook -1\nclose A\nstop fast\n", csv_conf());
  auto queued = audit_rows(negative);
  ASSERT_EQ(queued.size(), 5u);  // the header, the start, the login, the stop asked for, the real stop
  EXPECT_EQ(queued[3][7], "unexpected shutdown");

  auto filtered = run(kInstanceOff + "start\n" + kStarted + "stop fast\n", csv_conf());
  EXPECT_TRUE(action_rows(filtered).empty());
  // With the filter dropping the start, the login and the stop, not even a header is written.
  EXPECT_TRUE(audit_rows(filtered).empty());
}

TEST(ServerStartStop, ImmediateAndUnknownStopsAreWrittenAtOnceUnfiltered) {
  // 3 is the immediate stop and 7 an unknown mode above it; both must take the direct path and
  // differ only in the text.
  for (const char* mode : {"3", "7"}) {
    // The wait makes sure that the worker has written its row before the stop hook writes to the
    // same file; otherwise the order of the two rows would be open.
    auto result = run(kInstanceOff + "start\n" + kStarted + "session A\nA: fire DmlSelect_hook 'before'\n" +
                          "wait-file audit.csv before\nclose A\nstop mode " + mode + "\n",
                      kWithFixture + "norv_audit.csv_file = 'audit.csv'\n");
    auto rows = audit_rows(result);
    // The header, the select and the stop: the filter dropped the start and the login but had no
    // say over the stop.
    ASSERT_EQ(rows.size(), 3u) << mode << result.read_file("audit.csv");
    EXPECT_EQ(rows[1][7], "before");
    // The direct write continues the worker's numbering instead of starting again at 1.
    EXPECT_EQ(rows[2][0], "2");
    EXPECT_EQ(columns_of(rows[2]),
              (Row{"server stopped", "instance start/stop control", "", "", "",
                   std::string(mode) == "3" ? "immediate shutdown" : "unexpected shutdown", "high"}));
    EXPECT_EQ(result.logged(std::string("fixture: ServerStop_hook(") + mode + ")").size(), 1u);
  }
}

TEST(ServerStartStop, ADirectWriteThatCannotOpenTheFileWarnsAndTheStopGoesOn) {
  // Creating logs/keep makes logs a directory, so the configured output path cannot be opened as a
  // file.
  auto result = run("file logs/keep\nend\nstart\nstop mode 3\n",
                    kWithFixture + "norv_audit.csv_file = 'logs'\n");
  // Only a lower bound, so further warnings about the same path do not matter.
  EXPECT_EQ(result.logged("norv_audit: CSV output path is a directory 'logs', ignoring").size() >= 1, true);
  // The previous hook is still called after the failed write.
  EXPECT_EQ(result.logged("fixture: ServerStop_hook(3)").size(), 1u);
}

}  // namespace
}  // namespace norv::audit::testing
