#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

#include "fixture.hpp"

namespace hostsim::testing {
namespace {

// The second fire is the proof that the session survived: its hook call is logged only if the same
// session still takes commands. The error must reach the client with its hint, and the log exactly
// once, from the backend itself.
TEST(Processes, ErrorInASessionFailsTheCommandAndTheSessionGoesOn) {
  auto result = run_with_fixture(
      "start\nsession A\nA: fire DmlSelect_hook 'fixture:error'\nA: fire DmlSelect_hook 'after'\nstop fast\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.out.find("A: ERROR:  fixture: hook failed on purpose\nA: HINT:  fixture hint\n"),
            std::string::npos)
      << result.out;
  auto errors = result.logged("fixture: hook failed on purpose");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, "ERROR");
  EXPECT_EQ(errors[0].kind, "backend");
  EXPECT_EQ(result.logged("fixture: DmlSelect_hook('after')").size(), 1u);
}

// Two processes report the failure: the worker logs its own ERROR, and the postmaster logs the
// exit code. The script first waits for the postmaster's line naming the worker, then sleeps, so
// that a wrong restart would have time to appear in the log.
TEST(Processes, ErrorInAWorkerIsLoggedAndEndsItWithExitCodeOneNeverRestarted) {
  auto result = run_with_fixture(
      "start\nwait-log 'background worker \"fixture_worker\"'\nsleep 200\nstop fast\n", "fixture.worker = error\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  auto errors = result.logged("fixture worker: failing on purpose");
  ASSERT_EQ(errors.size(), 1u) << log_messages(result);
  EXPECT_EQ(errors[0].level, "ERROR");
  EXPECT_EQ(errors[0].kind, "bgworker");
  EXPECT_EQ(errors[0].sqlstate, "38000");
  auto exits = result.logged("exited with exit code 1");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].kind, "postmaster");
  // Ten restart intervals of 20 ms have passed: BGW_NEVER_RESTART holds.
  EXPECT_EQ(result.logged("fixture worker: started").size(), 1u);
}

TEST(Processes, FailedWorkerRestartsAfterItsRestartTime) {
  auto result = run_with_fixture("start\nwait-log 'fixture worker: started' count 2\nstop fast\n",
                                 "fixture.worker = error\nfixture.worker_restart_time = 5\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  auto starts = result.logged("fixture worker: started with argument 42");
  auto exits = result.logged("exited with exit code 1");
  ASSERT_GE(starts.size(), 2u) << log_messages(result);
  ASSERT_GE(exits.size(), 1u);
  EXPECT_GE(starts[1].time_ms() - exits[0].time_ms(), 5 * 20);
}

// A worker that fails at once and restarts at once spends most of its life starting up.
TEST(Processes, ReloadsWhileWorkersStartNeverEndThem) {
  std::string script = "start\n";
  // SIGHUP ends a process that has not yet set up a handler for it. Fifty reloads in a row make it
  // likely that some arrive in that early phase, and such a death would be logged as "terminated
  // by signal".
  for (int i = 0; i < 50; ++i) script += "reload\n";
  // The reloads may outrun the restarts on a busy machine; at least one restart must follow.
  script += "wait-log 'fixture worker: started' count 2\nstop fast\n";
  auto result = run_with_fixture(script, "fixture.worker = error\nfixture.worker_restart_time = 0\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_GE(result.logged("fixture worker: started").size(), 2u);
  EXPECT_TRUE(result.logged("terminated by signal").empty()) << log_messages(result);
}

TEST(Processes, WorkerSeesReloadAndLeavesOnFastStop) {
  // C++ leaves the backslashes of the raw string alone, and the scenario language reads them. The
  // pattern therefore looks for a literal \x27 where the worker reports the apostrophe, while the
  // server's own "changed to" message shows it plain. The first reload reaches the worker by the
  // reload command, the second by a signal sent to it directly, hence count 2.
  auto result = run_with_fixture(
      R"(start
wait-log 'fixture worker: started'
conf fixture.value = 'it\'s new'
reload
wait-log 'fixture worker: reloaded, fixture.value = \'it\\x27s new\''
signal worker fixture_worker SIGHUP
wait-log 'fixture worker: reloaded' count 2
stop fast
)",
      "fixture.worker = watch\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.logged("parameter \"fixture.value\" changed to \"it's new\"").size(), 1u) << log_messages(result);
  EXPECT_EQ(result.logged("fixture worker: shutdown requested").size(), 1u) << log_messages(result);
  // It left by returning: a clean exit is not logged as a failure.
  EXPECT_TRUE(result.logged("exited with exit code").empty());
}

// A stopped worker holds what it was sent until it is continued.
TEST(Processes, StoppedWorkerActsOnlyAfterItIsContinued) {
  // The SIGHUP stays pending while the process is stopped. The sleep gives a wrong early reaction
  // time to reach the log before expect-no-log looks, and SIGCONT must come before the stop so
  // that the worker can answer the shutdown request.
  auto result = run_with_fixture(
      R"(start
wait-log 'fixture worker: started'
signal worker fixture_worker SIGSTOP
signal worker fixture_worker SIGHUP
sleep 200
expect-no-log 'fixture worker: reloaded'
signal worker fixture_worker SIGCONT
wait-log 'fixture worker: reloaded'
stop fast
)",
      "fixture.worker = watch\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.logged("fixture worker: shutdown requested").size(), 1u) << log_messages(result);
}

#if defined(__SANITIZE_ADDRESS__)
// The per-command context is reset after every command, also one that failed: a chunk kept
// from an earlier command is freed memory.
TEST(Processes, PerCommandContextIsResetAfterEveryCommand) {
  // One command keeps a chunk and the next one uses it. The second variant ends the first command
  // with an error, so the reset on the error path is tested as well as the normal one.
  for (const char* keep : {"fixture:keep", "fixture:keep-then-error"}) {
    auto result = run_with_fixture(std::string("start\nsession A\nA: fire DmlSelect_hook '") + keep +
                                   "'\nA: fire DmlSelect_hook 'fixture:use'\nstop fast\n");
    // The session is expected to die inside the second command: the sanitizer's report goes to
    // stderr, the client sees the connection close, and the message that would follow the use is
    // never logged.
    EXPECT_NE(result.err.find("heap-use-after-free"), std::string::npos) << keep;
    EXPECT_NE(result.out.find("A: server closed the connection unexpectedly"), std::string::npos) << result.out;
    EXPECT_TRUE(result.logged("fixture: used the kept chunk").empty());
  }
}
#endif

TEST(Processes, SharedMappingOfInitIsSeenBySessionsAndWorkersAtTheSameAddress) {
  // A reports the mapping, B writes 42 into it, and A reports it again. The wait is for two lines
  // with 42 because the worker reports the new value as well as A; stopping earlier could lose one
  // of them.
  auto result = run_with_fixture(
      "start\nwait-log 'fixture worker: started'\nsession A\nsession B\nA: fire DmlSelect_hook 'fixture:mapping'\n"
      "B: fire DmlSelect_hook 'fixture:set 42'\nA: fire DmlSelect_hook 'fixture:mapping'\n"
      "wait-log 'holds 42' count 2\nstop fast\n",
      "fixture.worker = watch\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::regex mapping("mapping at (0x[0-9a-f]+) holds (\\d+)");
  std::set<std::string> addresses;
  std::set<std::string> kinds;
  // A multiset keeps duplicates, so one report too many fails the comparison, while the order in
  // which the processes happened to log does not matter.
  std::multiset<std::string> values;
  for (const LogLine& line : result.log) {
    std::smatch match;
    if (!std::regex_search(line.message, match, mapping)) continue;
    // Group 1 is the address and group 2 the value. All addresses fall into one set, which must
    // end with a single element: a process that had the mapping elsewhere would add a second.
    addresses.insert(match[1]);
    kinds.insert(line.kind);
    values.insert(line.kind + " " + std::string(match[2]));
  }
  EXPECT_EQ(addresses.size(), 1u) << log_messages(result);
  EXPECT_EQ(kinds, (std::set<std::string>{"postmaster", "backend", "bgworker"}));
  EXPECT_EQ(values, (std::multiset<std::string>{"postmaster 7", "bgworker 7", "backend 7", "bgworker 42",
                                                "backend 42"}));
}

// Exit callbacks run last registered first, those before the shared memory goes ahead of the
// others, at every normal end of a session; a forked child does not inherit the parent's.
TEST(Processes, ExitCallbacksRunInReverseAtANormalExit) {
  struct Case {
    const char* ending;
    int code;
  };
  for (const Case& c : {Case{"close A\n", 0}, Case{"A: raise fatal 'leaving'\n", 1}}) {
    auto result = run_with_fixture(std::string("start\nsession A\nA: fire DmlSelect_hook 'fixture:on-exit'\n") +
                                   c.ending + "wait-log 'exit callback 3'\nsession B\nclose B\nstop fast\n");
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::vector<std::string> order;
    for (const LogLine& line : result.log) {
      if (line.message.starts_with("fixture: exit callback")) order.push_back(line.message);
    }
    std::string code = std::to_string(c.code);
    EXPECT_EQ(order, (std::vector<std::string>{"fixture: exit callback 1 with code " + code,
                                               "fixture: exit callback 2 with code " + code,
                                               "fixture: exit callback 3 with code " + code}))
        << c.ending;
  }
}

TEST(Processes, FastStopEndsSessionsAndImmediateStopDoesNotWait) {
  auto fast = run_with_fixture("start\nsession A\nstop fast\n");
  ASSERT_EQ(fast.exit_status, 0) << fast.err;
  EXPECT_EQ(fast.logged("terminating connection due to administrator command").size(), 1u) << log_messages(fast);
  // The second start in the same script works only if the immediate stop has really ended the
  // first server, although session A was still open.
  auto immediate = run_with_fixture("start\nsession A\nstop immediate\nstart\nsession B\nB: show log_min_messages\n"
                                    "stop fast\n");
  ASSERT_EQ(immediate.exit_status, 0) << immediate.err;
  EXPECT_NE(immediate.out.find("B: warning\n"), std::string::npos);
  // Each start is a fresh parent that loads its libraries again.
  EXPECT_EQ(immediate.logged("fixture: initialized").size(), 2u);
}

TEST(Processes, SmartStopWaitsForSessionsToEndBeforeStoppingWorkers) {
  // SIGTERM to the postmaster asks for the smart shutdown. A is still answered after it, and the
  // sleep gives a worker stopped too early time to log that; only "close A" lets the shutdown go
  // on. The script has no stop command, so it waits for the final log line instead.
  auto result = run_with_fixture(
      "start\nwait-log 'fixture worker: started'\nsession A\nsignal postmaster SIGTERM\n"
      "wait-log 'received smart shutdown request'\nA: show client_min_messages\nsleep 100\n"
      "expect-no-log 'fixture worker: shutdown requested'\nclose A\n"
      "wait-log 'fixture worker: shutdown requested'\nwait-log 'database system is shut down'\n",
      "fixture.worker = watch\n");
  ASSERT_EQ(result.exit_status, 0) << result.err << log_messages(result);
  EXPECT_EQ(result.out, "A: notice\n");
  EXPECT_TRUE(result.logged("terminating connection").empty());
  EXPECT_EQ(result.logged("fixture: ServerStop_hook(1)").size(), 1u);
}

TEST(Processes, ReloadReachesSessions) {
  // The file is changed twice and read again in two ways, by the reload command and by SIGHUP sent
  // to the postmaster. Session A stays open throughout, so its three answers show the setting
  // unknown, set and then reset.
  auto result = run_with_fixture(
      "start\nsession A\nA: show norv_audit.csv_file\nconf norv_audit.csv_file = '/tmp/a b.csv'\nreload\n"
      "A: show norv_audit.csv_file\nconf-unset norv_audit.csv_file\nsignal postmaster SIGHUP\n"
      "A: show norv_audit.csv_file\nreload\nstop fast\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // Once known, a placeholder whose line is removed shows its empty default.
  EXPECT_NE(result.out.find("A: ERROR:  unrecognized configuration parameter \"norv_audit.csv_file\"\n"
                            "A: /tmp/a b.csv\n"
                            "A: \n"),
            std::string::npos)
      << result.out;
  // Reported at the reload that removed it, not at later ones.
  EXPECT_EQ(result.logged("parameter \"norv_audit.csv_file\" removed from configuration file, reset to default").size(),
            1u);
}

}  // namespace
}  // namespace hostsim::testing
