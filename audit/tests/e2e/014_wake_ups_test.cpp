// Sixteen sessions through a queue of sixteen slots: the worker, woken by the pushes, and the
// sessions, woken by the worker when it made room, lose nothing and give nothing twice, both
// while the worker keeps up and when it was held with the queue full and sessions waiting.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "audit_scenario.hpp"

namespace norv::audit::testing {
namespace {

constexpr int kSessions = 16;
const std::string kStarted = "wait-log 'norv_audit background processing started'\n";

std::string session_name(int s) { return "S" + std::to_string(s); }
std::string query(int s, int round) { return "select " + std::to_string(round) + " from s" + std::to_string(s); }

// A controller command for every session.
std::string every_session(const std::string& command) {
  std::string lines;
  for (int s = 0; s < kSessions; ++s) lines += command + " " + session_name(s) + "\n";
  return lines;
}

// One event from every session, each sent without waiting for the one before.
std::string round_of_fires(int round) {
  std::string lines;
  for (int s = 0; s < kSessions; ++s) {
    lines += session_name(s) + "&: fire DmlSelect_hook '" + query(s, round) + "'\n";
  }
  return lines;
}

struct Case {
  const char* name;
  // Rounds fired while the worker is held: the first fills the queue, the second waits for room.
  int held_rounds;
  int rounds;
};

class WakeUps : public ::testing::TestWithParam<Case> {};

TEST_P(WakeUps, EveryEventOfSixteenSessionsArrivesOnceWithoutAFullQueueWarning) {
  const Case c = GetParam();
  std::string script = "start\n" + kStarted;
  script += every_session("session");
  // Everything before delivered: a held worker then has an empty queue, which the first round
  // fills and the second waits for, while the script can still release the worker.
  script += "S0: fire DmlSelect_hook 'ready'\nwait-file audit.csv ready\n";
  if (c.held_rounds > 0) script += "signal worker norv_audit_worker SIGSTOP\n";
  for (int round = 0; round < c.rounds; ++round) {
    if (c.held_rounds > 0 && round == c.held_rounds) script += "signal worker norv_audit_worker SIGCONT\n";
    script += round_of_fires(round);
    // The held queue fills with the whole first round before any session sends its second.
    if (c.held_rounds > 0 && round == 0) script += every_session("wait");
  }
  script += every_session("close");
  script += "stop fast\n";
  auto result = run(script, csv_conf("norv_audit.queue_capacity = '16'\n"));

  std::map<std::string, int> arrived;
  for (const Row& row : action_rows(result)) ++arrived[row.at(7)];
  std::map<std::string, int> expected{{"ready", 1}};
  for (int s = 0; s < kSessions; ++s) {
    for (int round = 0; round < c.rounds; ++round) expected[query(s, round)] = 1;
  }
  EXPECT_EQ(arrived, expected);
  auto rows = audit_rows(result);
  for (std::size_t i = 1; i < rows.size(); ++i) ASSERT_EQ(rows[i].at(0), std::to_string(i));
  EXPECT_EQ(result.logged("norv_audit: the audit queue is full").size(), 0u);
  EXPECT_EQ(result.logged("norv_audit: allocated memory is exhausted").size(), 0u);
  EXPECT_EQ(result.logged("audit events are dropped").size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Worker, WakeUps,
                         ::testing::Values(Case{"KeepingUp", 0, 100}, Case{"HeldWithTheQueueFull", 2, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norv::audit::testing
