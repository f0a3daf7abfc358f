// The worker gone. With the server's parent killed, the worker notices within about a second,
// writes out what it holds and ends, so that no orphan keeps the CSV file and the server's
// shared memory. With the worker ended, producers drop at once and every drop is reported.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "audit_scenario.hpp"

namespace norv::audit::testing {
namespace {

// Gone, or a zombie that nobody has reaped yet: either way it runs no more.
bool process_ended(long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string fields;
  std::getline(stat, fields);
  const std::size_t after_name = fields.rfind(')');
  return after_name != std::string::npos && fields.size() > after_name + 2 && fields[after_name + 2] == 'Z';
}

TEST(ParentDeath, TheWorkerEndsWithinAboutASecondWhicheverItsOutput) {
  struct Output {
    const char* name;
    std::string conf;
    std::string before;  // delivered before the parent dies
  };
  const Output outputs[] = {
      {"csv", csv_conf(), "session A\nA: fire DmlSelect_hook 'before'\nwait-file audit.csv before\n"},
      {"rest", conf_with("norv_audit.rest_url = 'http://127.0.0.1:9/'\n"), ""},
  };
  for (const Output& output : outputs) {
    SCOPED_TRACE(output.name);
    auto result = run("start\nwait-log 'norv_audit background processing started'\n" + output.before +
                          "signal postmaster SIGKILL\n"
                          "wait-log 'the audit worker leaves' timeout 5\n"
                          "wait-log 'norv_audit processing: leave' timeout 5\n",
                      output.conf, false);
    const auto left = result.logged("the server's parent process has died, the audit worker leaves");
    ASSERT_EQ(left.size(), 1u) << result.out << result.err;
    EXPECT_EQ(left[0].kind, "bgworker");
    EXPECT_EQ(result.logged("norv_audit processing: leave").size(), 1u);

    // The worker's own end follows its last line at once; a generous margin for a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!process_ended(left[0].pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(process_ended(left[0].pid));
    if (!output.before.empty()) {
      bool before = false;
      for (const Row& row : action_rows(result)) before = before || row[7] == "before";
      EXPECT_TRUE(before);
    }
  }
}

// The count of each drop warning of one process: the first of the run at once, the rest when
// the session ends.
std::uint64_t dropped_by(const ScenarioResult& result, long pid) {
  static const std::regex count(R"(\((\d+) in this process since the last warning\))");
  std::uint64_t total = 0;
  for (const auto& line : result.log) {
    std::smatch match;
    if (line.pid != pid || line.level != "WARNING" || !std::regex_search(line.message, match, count)) continue;
    total += std::stoull(match[1].str());
  }
  return total;
}

TEST(WorkerEnded, ProducersDropAtOnceAndEveryDropIsReportedByTheTimeTheSessionEnds) {
  std::string script = "start\nwait-log 'must be specified'\nsession A\n";
  for (int i = 0; i < 11; ++i) script += "A: fire DmlSelect_hook 'select " + std::to_string(i) + "'\n";
  script += "close A\nstop fast\n";
  auto result = run(script, conf_with());
  std::vector<hostsim::testing::LogLine> first;
  for (const auto& line : result.logged("the audit worker is not running, audit events are dropped")) {
    if (line.kind == "backend") first.push_back(line);
  }
  ASSERT_EQ(first.size(), 1u) << result.err;
  EXPECT_EQ(result.logged("more audit events were dropped (").size(), 1u);
  // The session's login and its eleven selects.
  EXPECT_EQ(dropped_by(result, first[0].pid), 12u);
}

}  // namespace
}  // namespace norv::audit::testing
