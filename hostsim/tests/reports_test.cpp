/*
 * Checks which reports reach the server log and which reach the client, and what they carry. One
 * script raises a report at each of several levels and is run under different pairs of
 * log_min_messages and client_min_messages. Further tests follow a single report through its
 * fields, change the filter of an open session, and end a session with FATAL.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace hostsim::testing {
namespace {

// The "r-" prefix sets these reports apart from the server's own log lines. FATAL is left out
// because it would end the session before the script could close it.
constexpr const char* raises =
    "start\nsession A\n"
    "A: raise DEBUG1 r-debug1\nA: raise LOG r-log\nA: raise INFO r-info\nA: raise NOTICE r-notice\n"
    "A: raise WARNING r-warning\nA: raise ERROR r-error\nclose A\nstop fast\n";

// conf is the settings text for the run. in_log holds "LEVEL message", while to_client holds
// "LEVEL:  message" without the session prefix; both are in the order in which the script raises
// them.
struct FilterCase {
  const char* conf;
  std::vector<std::string> in_log;
  std::vector<std::string> to_client;
};

class Filtering : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filtering, LogAndClientEachFollowTheirSetting) {
  auto result = run_with_fixture(raises, GetParam().conf, false);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::vector<std::string> in_log;
  for (const LogLine& line : result.log) {
    if (line.message.starts_with("r-")) in_log.push_back(line.level + " " + line.message);
  }
  // Whole lists are compared, so a report that is missing, extra or out of order fails, not only
  // one at the wrong level.
  EXPECT_EQ(in_log, GetParam().in_log);
  std::string client;
  for (const std::string& line : GetParam().to_client) client += "A: " + line + "\n";
  EXPECT_EQ(result.out, client);
}

// LOG has a different rank on each side. For the log it stands above ERROR, so "error" keeps it
// and "fatal" drops it; for the client it stands below NOTICE, so the default "notice" hides it
// and "log" lets it through. INFO reaches the client under every setting here, even "error", but
// the log only under "debug1".
INSTANTIATE_TEST_SUITE_P(
    Settings, Filtering,
    ::testing::Values(
        FilterCase{"", {"LOG r-log", "WARNING r-warning", "ERROR r-error"},
                   {"INFO:  r-info", "NOTICE:  r-notice", "WARNING:  r-warning", "ERROR:  r-error"}},
        FilterCase{"log_min_messages = error\nclient_min_messages = error\n",
                   {"LOG r-log", "ERROR r-error"},
                   {"INFO:  r-info", "ERROR:  r-error"}},
        FilterCase{"log_min_messages = fatal\nclient_min_messages = log\n",
                   {},
                   {"LOG:  r-log", "INFO:  r-info", "NOTICE:  r-notice", "WARNING:  r-warning", "ERROR:  r-error"}},
        FilterCase{"log_min_messages = debug1\nclient_min_messages = debug1\n",
                   {"DEBUG1 r-debug1", "LOG r-log", "INFO r-info", "NOTICE r-notice", "WARNING r-warning",
                    "ERROR r-error"},
                   {"DEBUG1:  r-debug1", "LOG:  r-log", "INFO:  r-info", "NOTICE:  r-notice", "WARNING:  r-warning",
                    "ERROR:  r-error"}}));

TEST(Reports, LogLinesCarryEveryField) {
  // The percent sign shows that the text is not taken as a format string. The hint is given but
  // empty, and the client still gets a HINT line for it.
  auto result = run_with_fixture(
      "start\nsession A\nA: raise WARNING 'w 100%' detail 'the detail' hint '' sqlstate 01P01\nclose A\nstop fast\n",
      "", false);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  auto lines = result.logged("w 100%");
  ASSERT_EQ(lines.size(), 1u);
  const LogLine& line = lines[0];
  EXPECT_EQ(line.kind, "backend");
  EXPECT_EQ(line.level, "WARNING");
  EXPECT_EQ(line.sqlstate, "01P01");
  EXPECT_EQ(line.detail, "the detail");
  EXPECT_EQ(line.hint, "");
  EXPECT_EQ(line.file, "hostsim::session");
  EXPECT_GT(line.line, 0);
  EXPECT_GT(line.pid, 0);
  // A time such as 2026-12-26T01:45:20.123Z has 24 characters: 10 for the date, 12 for the time
  // with milliseconds, plus T and Z.
  EXPECT_EQ(line.time.size(), 24u);
  EXPECT_EQ(result.out, "A: WARNING:  w 100%\nA: DETAIL:  the detail\nA: HINT:  \n");
  EXPECT_NE(result.err.find("backend WARNING:  w 100%"), std::string::npos);
}

TEST(Reports, ReloadChangesTheFilterOfARunningSession) {
  auto result = run_with_fixture(
      "start\nsession A\nA: raise NOTICE before\nconf client_min_messages = warning\nreload\nA: raise NOTICE after\n"
      "A: show client_min_messages\nclose A\nstop fast\n",
      "", false);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // The exact comparison shows that the second NOTICE was held back, and the shown value that the
  // session itself took over the new setting.
  EXPECT_EQ(result.out, "A: NOTICE:  before\nA: warning\n");
}

TEST(Reports, FatalEndsTheSession) {
  auto result = run_with_fixture("start\nsession A\nA: raise FATAL bye\nA: show log_min_messages\nstop fast\n", "",
                                 false);
  // A failed run is the expected result: once FATAL has closed session A, the next line addressed
  // to it is an error of the script.
  EXPECT_NE(result.exit_status, 0);
  EXPECT_NE(result.out.find("A: FATAL:  bye\n"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("session A is not open"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace hostsim::testing
