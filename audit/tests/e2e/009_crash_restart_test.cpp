// A server process killed inside the extension's shared state, one fault at a time: every
// other process still finishes its action within the wait bound, the host's crash restart
// follows, and the trail goes on after it with the events lost in the crash counted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "audit_scenario.hpp"

namespace norv::audit::testing {
namespace {

using ::testing::HasSubstr;

// The seams of a test build: each parks the calling backend on one piece of shared state.
const std::string kSeams =
    "file seams.sql\n"
    "CREATE FUNCTION norv_audit_test_hold_arena_lock() RETURNS void AS 'MODULE_PATHNAME', "
    "'norv_audit_test_hold_arena_lock' LANGUAGE C;\n"
    "CREATE FUNCTION norv_audit_test_claim_slot() RETURNS void AS 'MODULE_PATHNAME', "
    "'norv_audit_test_claim_slot' LANGUAGE C;\n"
    "CREATE FUNCTION norv_audit_test_hold_filter_lock() RETURNS void AS 'MODULE_PATHNAME', "
    "'norv_audit_test_hold_filter_lock' LANGUAGE C;\n"
    "end\n";

// Nothing about dml-modify gets through; dml-delete does.
const std::string kFilter =
    "file norv_audit.toml\nuse_importance = false\n[events]\ndml-retrieve = true\ndml-modify = false\n"
    "dml-delete = true\ninstance = true\nrecovery = true\nauthentication = true\nfunction = true\n"
    "[importance]\nend\n";

constexpr int kWaitLimitMs = 100;

struct Fault {
  const char* name;
  // The fault set up by session A (B is the other session), and what the others do meanwhile.
  std::string during;
  std::string kill;
  // Events in the queue when the process was killed: what the crash restart loses.
  int lost;
  // Reported while the fault held, each once.
  std::vector<std::string> warnings;
  // What session C does after the restart, before its last event.
  std::string after = "";
  // Query texts that must not be in the trail, and ones that must.
  std::vector<std::string> absent = {};
  std::vector<std::string> present = {};
  std::vector<std::string> output = {};  // in the sessions' output
};

const Fault kFaults[] = {
    {.name = "ArenaLock",
     .during = "A&: select norv_audit_test_hold_arena_lock\nwait-log 'parked holding the queue arena'\n"
               "B: fire DmlSelect_hook 'while held'\nB: fire DmlSelect_hook 'while held again'\n",
     .kill = "crash session A\n",
     .lost = 0,
     .warnings = {"norv_audit: the audit queue memory stayed locked for 100 ms, audit events are dropped (1 in this "
                  "process since the last warning)",
                  "norv_audit: the audit queue memory stayed locked for 100 ms, audit events are dropped (1 in this "
                  "process since the last warning)"},
     .absent = {"while held", "while held again"}},
    {.name = "ClaimedSlot",
     .during = "A&: select norv_audit_test_claim_slot\nwait-log 'parked holding a claimed queue slot'\n"
               "B: fire DmlSelect_hook 'behind 1'\nB: fire DmlSelect_hook 'behind 2'\n"
               "wait-log 'stayed unfinished'\nsleep 500\n"
               // Still at its signals: a reload with a value it refuses.
               "conf norv_audit.csv_file_rotation = 'Hourly'\nreload\n"
               "wait-log 'incorrect value of parameter csv_file_rotation'\n"
               "conf-unset norv_audit.csv_file_rotation\nreload\n",
     .kill = "crash session A\n",
     .lost = 3,
     .warnings = {"norv_audit: a slot of the audit queue stayed unfinished for 100 ms; the events behind it wait "
                  "until the server restarts"},
     .absent = {"behind 1", "behind 2"}},
    {.name = "FilterWriteLock",
     .during = "A&: select norv_audit_test_hold_filter_lock\nwait-log 'parked holding the audit filter'\n"
               "B: fire DmlInsert_hook 'unfiltered insert'\nwait-file audit.csv 'unfiltered insert'\n"
               "B: select norv_audit_config_disable 'dml-retrieve'\nB: select norv_audit_config_show\n",
     .kill = "crash session A\n",
     .lost = 0,
     .warnings = {"norv_audit: the audit filter stayed locked for 100 ms; events are delivered unfiltered until it "
                  "is free again"},
     // The change reached the file before the lock was refused; the restart reads the file.
     .after = "C: fire DmlSelect_hook 'select after'\nC: fire DmlInsert_hook 'insert after'\n",
     .absent = {"select after", "insert after"},
     .present = {"unfiltered insert"},
     .output = {"B: ERROR:  Unable to change the active audit config: its lock stayed held for 100 ms; the config "
                "file is changed and takes effect at the next change or server restart",
                "B: ERROR:  Unable to read the active audit config: its lock stayed held for 100 ms"}},
    {.name = "WorkerMidLoad",
     .during = "signal worker norv_audit_worker SIGSTOP\nB: fire DmlSelect_hook 'queued 1'\n"
               "B: fire DmlSelect_hook 'queued 2'\nB: fire DmlSelect_hook 'queued 3'\n",
     .kill = "crash worker norv_audit_worker\n",
     .lost = 3,
     .warnings = {},
     .absent = {"queued 1", "queued 3"}},
};

class CrashRestart : public ::testing::TestWithParam<Fault> {};

ScenarioResult run_fault(const Fault& fault) {
  const ScopedEnv bound("NORV_AUDIT_TEST_WAIT_LIMIT_MS", std::to_string(kWaitLimitMs));
  const std::string script =
      kSeams + kFilter +
      "start\nwait-log 'norv_audit background processing started'\n"
      "session A\nA: script seams.sql libnorv_audit\n"
      "A: script '" NORV_AUDIT_FUNCTIONS_SQL "' libnorv_audit\n"
      "session B\nB: fire DmlDelete_hook 'before'\nwait-file audit.csv before\n" +
      fault.during + fault.kill +
      "wait-log 'all server processes terminated; reinitializing'\n"
      "wait-log 'norv_audit background processing started' count 2\n"
      "session C\n" +
      fault.after + "C: fire DmlDelete_hook 'after'\nwait-file audit.csv after\nclose C\nstop fast\n";
  hostsim::testing::ScenarioOptions options;
  options.libdir = NORV_AUDIT_MODULE_DIR;
  options.conf = csv_conf();
  options.restart_unit_ms = 100;
  options.timeout = std::chrono::seconds(60);
  return hostsim::testing::run_scenario(script, options);
}

TEST_P(CrashRestart, TheOthersGoOnWithinTheBoundAndTheTrailGoesOnAfterTheRestart) {
  const Fault& fault = GetParam();
  ScenarioResult result = run_fault(fault);
  // A wait without a bound would have held the script up until the run was killed.
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;

  EXPECT_EQ(result.logged("terminating any other active server processes").size(), 1u);
  EXPECT_EQ(result.logged("all server processes terminated; reinitializing").size(), 1u);
  EXPECT_EQ(result.logged("norv_audit: " + std::to_string(fault.lost) +
                          " audit events queued before the crash restart were lost")
                .size(),
            1u);
  EXPECT_EQ(result.logged("audit events queued before the crash restart were lost").size(), 1u);
  for (const std::string& warning : std::set<std::string>(fault.warnings.begin(), fault.warnings.end())) {
    EXPECT_EQ(result.logged(warning).size(), std::count(fault.warnings.begin(), fault.warnings.end(), warning))
        << warning << "\n" << result.err;
  }
  for (const std::string& line : fault.output) EXPECT_THAT(result.out, HasSubstr(line));

  const std::vector<Row> rows = audit_rows(result);
  ASSERT_GT(rows.size(), 1u);
  EXPECT_EQ(rows[0], kHeader);
  // Ids rise by one from the first row on: none given twice, none skipped in the file.
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i][0], std::to_string(i)) << i;

  // The trail before the fault, the crash recovery, then the trail after it, in this order.
  std::vector<std::string> marks;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i][7] == "before" || rows[i][7] == "after" || rows[i][2] == "crash recovery initiated") {
      marks.push_back(rows[i][2] == "crash recovery initiated" ? rows[i][2] : rows[i][7]);
    }
  }
  EXPECT_EQ(marks, (std::vector<std::string>{"before", "crash recovery initiated", "after"}));

  const std::vector<std::string> texts = column_of(rows, 7);
  const std::set<std::string> in_trail(texts.begin(), texts.end());
  for (const std::string& text : fault.absent) EXPECT_EQ(in_trail.count(text), 0u) << text;
  for (const std::string& text : fault.present) EXPECT_EQ(in_trail.count(text), 1u) << text;
}

INSTANTIATE_TEST_SUITE_P(OneFaultEach, CrashRestart, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norv::audit::testing
