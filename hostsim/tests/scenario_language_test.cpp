/*
 * Checks the scenario language itself: how its lines are read, when their output appears and how a
 * bad script ends. The first test needs no server and looks at the files and output left behind.
 * The second covers commands that run concurrently, and a table of broken scripts covers the error
 * messages.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace hostsim::testing {
namespace {

TEST(ScenarioLanguage, FilesConfAndEchoWork) {
  // Lines of a file block are kept as they are up to "end", with leading blanks and "#". Names in
  // conf ignore case and the last value wins, so Foo.Bar and foo.bar leave one line in the file.
  // Unsetting a name that was never set is no error, and \x41 in quotes becomes A.
  auto result = run_scenario(
      "file sub/dir/a.txt\n  two words\n# not a comment inside a file\nend\n"
      "conf Foo.Bar = 'x y'\nconf foo.bar = second\nconf-unset other.setting\necho 'said \\x41'\n"
      "wait-file sub/dir/a.txt 'two words' timeout 1\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.read_file("sub/dir/a.txt"), "  two words\n# not a comment inside a file\n");
  EXPECT_EQ(result.read_file("postgresql.conf"), "foo.bar = 'second'\n");
  EXPECT_EQ(result.out, "said A\n");
}

TEST(ScenarioLanguage, ConcurrentCommandsPrintTheirOutputAtTheirWait) {
  auto result = run_with_fixture(
      "start\nsession A\nsession B\nA&: show log_min_messages\nB: show client_min_messages\nwait A\n"
      "A&: raise NOTICE n\nclose A\nclose B\nstop fast\n",
      "", false);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // A's first command was sent before B's, yet B's answer comes first, because the output of "A&:"
  // is held until "wait A". The second one has no wait of its own; closing the session prints it.
  EXPECT_EQ(result.out, "B: notice\nA: warning\nA: NOTICE:  n\n");
}

// message is a part of the text expected on stderr, not the whole of it.
struct FailingLine {
  const char* script;
  const char* message;
};

class FailingScripts : public ::testing::TestWithParam<FailingLine> {};

TEST_P(FailingScripts, StopWithANonZeroExitAndSayWhy) {
  auto result = run_with_fixture(GetParam().script, "", false);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

// Timeout 0 makes the wait fail without delay, and its message shows that script lines are counted
// from 1. "start fails" turns the expectation round, so a server that does start is the failure.
INSTANTIATE_TEST_SUITE_P(
    Lines, FailingScripts,
    ::testing::Values(FailingLine{"start\nwait-log never timeout 0\n", "line 2: wait-log never timeout 0: timed out"},
                      FailingLine{"start\nexpect-log never\n", "no server log message contains \"never\""},
                      FailingLine{"start\nexpect-no-log ready\n", "a server log message contains \"ready\""},
                      FailingLine{"bogus\n", "unknown or malformed command"},
                      FailingLine{"A: show x\n", "session A is not open"},
                      FailingLine{"file a\nno end\n", "file without a line \"end\""},
                      FailingLine{"start fails\n", "the server started, but it was expected to refuse"},
                      FailingLine{"conf shared_preload_libraries = libnot_there\nstart\n",
                                  "the server failed to start: it exited with exit code 1"},
                      FailingLine{"start\nsignal worker none SIGTERM\n", "no running background worker"}));

}  // namespace
}  // namespace hostsim::testing
