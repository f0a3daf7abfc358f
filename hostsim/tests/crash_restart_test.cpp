// The parent's crash restart: a child that dies abnormally ends every other child, and the
// server starts up again through crash recovery.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "fixture.hpp"

namespace hostsim::testing {
namespace {

constexpr const char* ready = "database system is ready to accept connections";

// The parent's messages that start with one of the prefixes, in order, without their PIDs.
std::vector<std::string> parent_messages(const ScenarioResult& result, const std::vector<std::string>& prefixes) {
  std::regex pid("\\(PID \\d+\\)");
  std::vector<std::string> out;
  for (const LogLine& line : result.log) {
    if (line.kind != "postmaster") continue;
    for (const std::string& prefix : prefixes) {
      if (line.message.starts_with(prefix)) out.push_back(std::regex_replace(line.message, pid, "(PID N)"));
    }
  }
  return out;
}

// Gone, or a zombie that nobody of ours waits for any more.
bool process_gone(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

struct CrashCase {
  const char* name;
  const char* crash;     // the script lines that crash a child
  const char* expected;  // the parent's first line about it
};

class CrashOfAChild : public ::testing::TestWithParam<CrashCase> {};

// Every kind of abnormal end leads to the same restart: the others quit (without a second cycle),
// shared memory is started up again and recovered, the worker comes back, old sessions are
// closed and new ones work.
TEST_P(CrashOfAChild, RestartsTheWholeServer) {
  auto result = run_with_fixture(std::string("start\nwait-log 'fixture worker: started'\nsession A\nsession B\n") +
                                     GetParam().crash + "wait-log '" + ready +
                                     "' count 2\nwait-log 'fixture worker: started' count 2\n"
                                     "session C\nC: show client_min_messages\nB: show client_min_messages\n"
                                     "stop fast\n",
                                 "fixture.worker = watch\nfixture.worker_restart_time = 1\n");
  ASSERT_EQ(result.exit_status, 0) << result.err << log_messages(result);
  EXPECT_EQ(parent_messages(result, {"server process", "background worker", "terminating any other",
                                     "all server processes", "fixture: shmem", "fixture: Server",
                                     ready}),
            (std::vector<std::string>{"fixture: shmem_startup_hook()", "fixture: ServerStart_hook()", ready,
                                      GetParam().expected, "terminating any other active server processes",
                                      "all server processes terminated; reinitializing",
                                      "fixture: shmem_startup_hook()", "fixture: ServerRecovery_hook(4)",
                                      "fixture: ServerStart_hook()", ready, "fixture: ServerStop_hook(2)"}))
      << log_messages(result);
  EXPECT_NE(result.out.find("C: notice\nB: server closed the connection unexpectedly\n"), std::string::npos)
      << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashOfAChild,
    ::testing::Values(
        CrashCase{"SessionKilled", "crash session A\n", "server process (PID N) was terminated by signal 9: Killed"},
        CrashCase{"SessionKillsItself", "A: crash\n", "server process (PID N) was terminated by signal 9: Killed"},
        CrashCase{"SessionExitsWithCode3", "A: fire DmlSelect_hook 'fixture:exit 3'\n",
                  "server process (PID N) exited with exit code 3"},
        CrashCase{"WorkerKilled", "crash worker fixture_worker\n",
                  "background worker \"fixture_worker\" (PID N) was terminated by signal 9: Killed"},
        CrashCase{"WorkerAborts", "signal worker fixture_worker SIGABRT\n",
                  "background worker \"fixture_worker\" (PID N) was terminated by signal 6: Aborted"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CrashRestart, EveryCrashStartsSharedMemoryUpAgainBeforeTheRecovery) {
  auto result = run_with_fixture(std::string("start\nsession A\ncrash session A\nwait-log '") + ready +
                                 "' count 2\nsession B\ncrash session B\nwait-log '" + ready +
                                 "' count 3\nstop fast\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(parent_messages(result, {"fixture: shmem", "fixture: ServerRecovery"}),
            (std::vector<std::string>{"fixture: shmem_startup_hook()", "fixture: shmem_startup_hook()",
                                      "fixture: ServerRecovery_hook(4)", "fixture: shmem_startup_hook()",
                                      "fixture: ServerRecovery_hook(4)"}));
}

struct WorkerCase {
  const char* name;
  const char* restart_conf;
  const char* crash;
  std::size_t starts;
};

class WorkerAfterACrash : public ::testing::TestWithParam<WorkerCase> {};

// A worker with a restart interval comes back at once after the restart, however long its
// interval; one that never restarts is forgotten, also when it was not the one that crashed.
TEST_P(WorkerAfterACrash, ComesBackOnlyWhenItRestarts) {
  auto result = run_with_fixture(std::string("start\nwait-log 'fixture worker: started'\nsession A\n") +
                                     GetParam().crash + "wait-log '" + ready +
                                     "' count 2\nsleep 200\nstop fast\n",
                                 std::string("fixture.worker = watch\n") + GetParam().restart_conf);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.logged("fixture worker: started").size(), GetParam().starts) << log_messages(result);
}

INSTANTIATE_TEST_SUITE_P(
    Workers, WorkerAfterACrash,
    ::testing::Values(
        // 1000 s of 20 ms: far longer than the test waits.
        WorkerCase{"LongIntervalAnotherCrashed", "fixture.worker_restart_time = 1000\n", "crash session A\n", 2},
        WorkerCase{"LongIntervalItCrashed", "fixture.worker_restart_time = 1000\n", "crash worker fixture_worker\n",
                   2},
        WorkerCase{"NeverRestartAnotherCrashed", "", "crash session A\n", 1},
        WorkerCase{"NeverRestartItCrashed", "", "crash worker fixture_worker\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A child that ignores SIGQUIT is killed once the grace of 5 seconds (5 restart units) is over.
TEST(CrashRestart, ChildThatIgnoresTheQuitIsKilledAfterTheGrace) {
  auto result = run_with_fixture(std::string("start\nwait-log 'fixture worker: started'\nsession A\n"
                                             "crash session A\nwait-log '") +
                                     ready + "' count 2\nstop fast\n",
                                 "fixture.worker = watch\nfixture.worker_ignores_quit = on\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  auto told = result.logged("terminating any other active server processes");
  auto killed = result.logged("issuing SIGKILL to recalcitrant children");
  ASSERT_EQ(told.size(), 1u) << log_messages(result);
  ASSERT_EQ(killed.size(), 1u) << log_messages(result);
  EXPECT_GE(killed[0].time_ms() - told[0].time_ms(), 5 * 20);
  // Its death by SIGKILL is part of this crash, not a new one.
  EXPECT_EQ(result.logged("all server processes terminated; reinitializing").size(), 1u);
}

// With the host's full 5 s of grace: quitting children never wait for it.
TEST(CrashRestart, ChildrenThatQuitAreNotKilled) {
  auto options = fixture_options("fixture.worker = watch\n");
  options.restart_unit_ms = 1000;
  auto result = run_scenario(std::string("start\nwait-log 'fixture worker: started'\nsession A\nsession B\n"
                                         "crash session A\nwait-log '") +
                                 ready + "' count 2\nstop fast\n",
                             options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(result.logged("issuing SIGKILL").empty()) << log_messages(result);
}

struct NoRestartCase {
  const char* name;
  const char* conf;
  const char* before_crash;
  const char* last_line;
};

class CrashWithoutRestart : public ::testing::TestWithParam<NoRestartCase> {};

// With restart_after_crash off, or during a stop, the children end and so does the server.
TEST_P(CrashWithoutRestart, EndsTheServerWithExitCodeOne) {
  auto result = run_with_fixture(std::string("start\nwait-log 'fixture worker: started'\nsession A\nsession B\n") +
                                     GetParam().before_crash + "crash session A\nwait-exit\nstart\nstop fast\n",
                                 std::string("fixture.worker = watch\n") + GetParam().conf);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "server exited with exit code 1\n");
  EXPECT_EQ(parent_messages(result, {"terminating any other", "shutting down", "all server processes", "abnormal"}),
            (std::vector<std::string>{"terminating any other active server processes", GetParam().last_line}));
  EXPECT_EQ(result.logged("fixture worker: started").size(), 2u) << "a later start is a fresh server";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CrashWithoutRestart,
    ::testing::Values(NoRestartCase{"RestartAfterCrashOff", "restart_after_crash = off\n", "",
                                    "shutting down because restart_after_crash is off"},
                      // The smart stop waits for the sessions: the crash of one ends the other.
                      NoRestartCase{"DuringASmartStop", "", "signal postmaster SIGTERM\nwait-log 'smart shutdown'\n",
                                    "abnormal database system shutdown"}),
    [](const auto& info) { return std::string(info.param.name); });

class StopAfterARestart : public ::testing::TestWithParam<const char*> {};

TEST_P(StopAfterARestart, Works) {
  auto result = run_with_fixture(std::string("start\nwait-log 'fixture worker: started'\nsession A\n"
                                             "crash session A\nwait-log '") +
                                     ready + "' count 2\nwait-log 'fixture worker: started' count 2\n" + GetParam() +
                                     "\n",
                                 "fixture.worker = watch\nfixture.worker_restart_time = 1\n");
  ASSERT_EQ(result.exit_status, 0) << result.err << log_messages(result);
  EXPECT_EQ(result.logged("database system is shut down").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stops, StopAfterARestart, ::testing::Values("stop smart", "stop fast", "stop immediate"));

// SIGQUIT ends a process without its exit callbacks; a normal end runs them.
TEST(CrashRestart, ExitCallbacksRunAtANormalExitButNotAtTheQuit) {
  auto result = run_with_fixture(std::string("start\nwait-log 'fixture worker: started'\nsession A\nsession B\n"
                                             "A: fire DmlSelect_hook 'fixture:on-exit'\ncrash session B\n"
                                             "wait-log '") +
                                     ready + "' count 2\nwait-log 'fixture worker: started' count 2\nstop fast\n",
                                 "fixture.worker = watch\nfixture.worker_restart_time = 1\n"
                                 "fixture.worker_exit_callbacks = on\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::vector<std::string> callbacks;
  for (const LogLine& line : result.log) {
    if (line.message.starts_with("fixture: exit callback")) callbacks.push_back(line.kind + " " + line.message);
  }
  // Only the restarted worker, at the fast stop.
  EXPECT_EQ(callbacks, (std::vector<std::string>{"bgworker fixture: exit callback 1 with code 0",
                                                 "bgworker fixture: exit callback 2 with code 0",
                                                 "bgworker fixture: exit callback 3 with code 0"}))
      << log_messages(result);
}

// Children outlive no parent: the worker sees PostmasterIsAlive turn false, an idle session
// ends at once, and neither process is left.
TEST(CrashRestart, ChildrenLeaveWhenTheParentIsKilled) {
  auto result = run_with_fixture(
      "start\nwait-log 'fixture worker: started'\nsession A\nsignal postmaster SIGKILL\nwait-exit\n"
      "wait-log 'fixture worker: postmaster died'\n"
      "wait-log 'terminating connection due to unexpected postmaster exit'\nA: show client_min_messages\n",
      "fixture.worker = watch\n");
  ASSERT_EQ(result.exit_status, 0) << result.err << log_messages(result);
  EXPECT_EQ(result.out,
            "server was terminated by signal 9\nA: FATAL:  terminating connection due to unexpected postmaster exit\n"
            "A: server closed the connection unexpectedly\n");
  auto worker = result.logged("fixture worker: postmaster died");
  auto backend = result.logged("terminating connection due to unexpected postmaster exit");
  ASSERT_EQ(worker.size(), 1u);
  ASSERT_EQ(backend.size(), 1u);
  EXPECT_EQ(backend[0].level, "FATAL");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!(process_gone(worker[0].pid) && process_gone(backend[0].pid)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(process_gone(worker[0].pid));
  EXPECT_TRUE(process_gone(backend[0].pid));
}

}  // namespace
}  // namespace hostsim::testing
