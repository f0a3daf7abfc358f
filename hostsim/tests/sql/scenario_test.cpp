// The SQL side end to end: hostsim runs the fixture module as the server would, and the
// session's output shows what the module saw.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "hostsim/testing/scenario.hpp"

namespace hostsim::sql {
namespace {

using Lines = std::vector<std::string>;

// The output lines of one session, without its prefix and without the stop's message.
Lines session_output(const std::string& out, const std::string& session) {
  // For session a the line "a: 1 | row 1" becomes "1 | row 1". Lines of other sessions and of the
  // scenario itself lack the prefix and are left out, and the order of the remaining lines is
  // kept.
  Lines lines;
  std::istringstream in(out);
  const std::string prefix = session + ": ";
  for (std::string line; std::getline(in, line);) {
    // The stop ends open sessions with a "terminating connection" message; dropping it here keeps
    // it out of every expected list.
    if (line.starts_with(prefix) && line.find("terminating connection") == std::string::npos) {
      lines.push_back(line.substr(prefix.size()));
    }
  }
  return lines;
}

hostsim::testing::ScenarioResult run_with_fixture(const std::string& script) {
  hostsim::testing::ScenarioOptions options;
  // With the library directory set, scenarios can name the module simply as sql_fixture.
  options.libdir = SQL_FIXTURE_DIR;
  auto result = hostsim::testing::run_scenario(script, options);
  // An ERROR inside a session does not make the exit status nonzero, as the scenarios below that
  // expect ERROR lines show. A nonzero status means that the scenario itself went wrong, and err
  // says why.
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return result;
}

// Session a's output of the scenario's commands, after the fixture's script is installed,
// up to the stop.
Lines run_session(const std::string& commands) {
  // The commands are spliced in between two fixed parts, so each must carry its "a: " prefix and
  // end with a newline; without the last newline "stop fast" would run into the final command.
  return session_output(
      run_with_fixture("start\nsession a\na: script '" SQL_FIXTURE_SCRIPT "' sql_fixture\n" + commands + "stop fast\n")
          .out,
      "a");
}

// The number before the quoted text is its length without any header: 5 for plain, 4 for tiny and
// 6 for packed. Short and compressed values report a copy, since they must be converted before
// use, while the plain one is used in place.
TEST(SqlScenario, StrictAndNonStrictFunctionsWithNullAndTheThreeVarlenaForms) {
  EXPECT_EQ(run_session("a: select fixture_describe_strict NULL\n"
                        "a: select fixture_describe NULL\n"
                        "a: select fixture_describe_strict 'plain'\n"
                        "a: select fixture_describe short 'tiny'\n"
                        "a: select fixture_describe compressed 'packed'\n"),
            (Lines{"NULL", "(1 row)", "called with NULL", "(1 row)", "plain same plain 5 'plain'", "(1 row)",
                   "short copy plain 4 'tiny'", "(1 row)", "compressed copy compressed 6 'packed'", "(1 row)"}));
}

// The failing series with -1 prints one row and its ERROR but no count line, and the next command
// still runs in the same session. That shows that an unfinished set leaves nothing behind to
// disturb later sets.
TEST(SqlScenario, SetReturningFunctionOverSeveralCallsAndANonRowDeclaration) {
  EXPECT_EQ(run_session("a: select fixture_series 3\n"
                        "a: select fixture_series -1\n"
                        "a: select fixture_series_out 2\n"
                        "a: select fixture_result_kind\n"
                        "a: select fixture_series_of_text 1\n"),
            (Lines{"1 | row 1", "2 | row 2", "3 | row 3", "(3 rows)", "1 | row 1",
                   "ERROR:  fixture_series: stopped after 1 rows", "1 | row 1", "2 | row 2", "(2 rows)",
                   "scalar type 25 natts -1", "(1 row)",
                   "ERROR:  function returning record called in context that cannot accept type record"}));
}

// The watching hooks report two views of each object: "self" sees the current command's own
// changes, "catalog" does not. A created table is therefore t for self and (none) for the catalog,
// a rename of t to u shows u against t, and a drop shows the old name in both because the row is
// still there when it is announced.
TEST(SqlScenario, RenameShowsBothSnapshotsAndATableWithAPrimaryKeyIsAnnouncedInOrder) {
  // The primary key's index is created by a second utility statement nested in the first, with the
  // same source text. That is why two "first" lines come before two "first returned" lines. On the
  // drop, the index and its constraint are announced before the table they belong to.
  EXPECT_EQ(run_session("a: select fixture_watch true\n"
                        "a: create table t column a int primary key\n"
                        "a: alter table t rename to u\n"
                        "a: create database d\n"
                        "a: alter database d rename to e\n"
                        "a: drop table u\n"),
            (Lines{"",
                   "(1 row)",
                   "NOTICE:  first: node 141 command 90 level 1 aborted 0 source 'create table t column a int primary key'",
                   "NOTICE:  access 3 class 2615 sub 0",
                   "NOTICE:  access 0 class 1247 sub 0",
                   "NOTICE:  access 0 class 1247 sub 0",
                   "NOTICE:  access 0 class 1259 sub 0 self t catalog (none)",
                   "NOTICE:  first: node 215 command 69 level 1 aborted 0 source 'create table t column a int primary key'",
                   "NOTICE:  access 3 class 2615 sub 0",
                   "NOTICE:  access 0 class 2606 sub 0",
                   "NOTICE:  access 0 class 1259 sub 0 self t_pkey catalog (none)",
                   "NOTICE:  first returned: aborted 0",
                   "NOTICE:  first returned: aborted 0",
                   "NOTICE:  first: node 201 command 35 level 1 aborted 0 source 'alter table t rename to u'",
                   "NOTICE:  access 2 class 1259 sub 0 self u catalog t",
                   "NOTICE:  access 2 class 1247 sub 0",
                   "NOTICE:  access 2 class 1247 sub 0",
                   "NOTICE:  first returned: aborted 0",
                   "NOTICE:  first: node 210 command 62 level 1 aborted 0 source 'create database d'",
                   "NOTICE:  access 0 class 1262 sub 0 self d catalog (none)",
                   "NOTICE:  first returned: aborted 0",
                   "NOTICE:  first: node 201 command 7 level 1 aborted 0 source 'alter database d rename to e'",
                   "NOTICE:  access 2 class 1262 sub 0 self e catalog d",
                   "NOTICE:  first returned: aborted 0",
                   "NOTICE:  first: node 183 command 147 level 1 aborted 0 source 'drop table u'",
                   "NOTICE:  access 1 class 1259 sub 0 self t_pkey catalog t_pkey",
                   "NOTICE:  access 1 class 2606 sub 0",
                   "NOTICE:  access 1 class 1247 sub 0",
                   "NOTICE:  access 1 class 1247 sub 0",
                   "NOTICE:  access 1 class 1259 sub 0 self u catalog u",
                   "NOTICE:  first returned: aborted 0"}));
}

// What a module's hooks get with each call: contexts, places in the source, completion records
// and the extra arguments of announcements.
TEST(SqlScenario, HookArgumentsAreTheHostsForEachKindOfCall) {
  // Places in the source count from 0. In 'set a = 1; set b = 2' the first statement is at 0 with
  // length 9 and the second at 10, just after the semicolon; length 0 stands for the rest of the
  // text, which is also what a single statement gets. The nested call of q() arrives with a
  // different context and no completion record, and only one "utility returned" line is printed
  // for the pair.
  EXPECT_EQ(run_session("a: select fixture_watch_calls true\n"
                        "a: create table notes column body text\n"
                        "a: truncate table notes\n"
                        "a: utility 'set a = 1; set b = 2' T_VariableSetStmt T_VariableSetStmt\n"
                        "a: utility 'call p()' T_CallStmt 'call q()' T_CallStmt\n"),
            (Lines{"",
                   "(1 row)",
                   "NOTICE:  utility: node 141 command 90 context 0 at 0 len 0 completion set",
                   "NOTICE:  access 3 class 2615 sub 0 extra record",
                   "NOTICE:  access 0 class 1247 sub 0 extra record",
                   "NOTICE:  access 0 class 1247 sub 0 extra record",
                   "NOTICE:  access 0 class 1259 sub 0 extra record",
                   "NOTICE:  access 0 class 1259 sub 0 extra internal",
                   "NOTICE:  access 0 class 1259 sub 0 extra internal",
                   "NOTICE:  utility returned: tag 0",
                   "NOTICE:  utility: node 184 command 192 context 0 at 0 len 0 completion set",
                   "NOTICE:  access 5 class 1259 sub 0 extra null",
                   "NOTICE:  utility returned: tag 0",
                   "NOTICE:  utility: node 139 command 189 context 0 at 0 len 9 completion set",
                   "NOTICE:  utility returned: tag 0",
                   "NOTICE:  utility: node 139 command 189 context 0 at 10 len 0 completion set",
                   "NOTICE:  utility returned: tag 0",
                   "NOTICE:  utility: node 230 command 47 context 0 at 0 len 0 completion set",
                   "NOTICE:  utility: node 230 command 47 context 2 at 0 len 0 completion null",
                   "NOTICE:  utility returned: tag 0"}));
}

// Two hooks are chained, so each statement passes second, then first, then the standard processor,
// and the "returned" lines come back in the opposite order. The three outcomes differ in what the
// hooks see afterwards: a normal return, no return at all when the statement raises an ERROR, or a
// return with the transaction marked aborted.
TEST(SqlScenario, UtilityStatementUnderEachOutcomeThroughThePreviousHookAndTheStandardProcessor) {
  // The chaining function is called before the watch is switched on, and each of the two prints an
  // empty value and (1 row), which are the four leading entries of the expected list.
  const Lines lines = run_session(
      "a: select fixture_chain_utility_hook\n"
      "a: select fixture_watch true\n"
      "a: utility 'create role r' T_CreateRoleStmt\n"
      "a: utility 'create role r' T_CreateRoleStmt error\n"
      "a: begin\n"
      "a: utility 'grant x to y' T_GrantStmt abort\n"
      "a: utility 'revoke x from y' T_GrantStmt CMDTAG_REVOKE\n"
      "a: rollback\n");
  // After the abort, the revoke is answered with the "current transaction is aborted" ERROR and no
  // hook line, so it is refused before the hooks run. The rollback does reach them, entering with
  // aborted 1 and returning with aborted 0.
  const Lines expected{
      "", "(1 row)", "", "(1 row)",
      "NOTICE:  second: node 171 command 84 level 1 aborted 0 source 'create role r'",
      "NOTICE:  first: node 171 command 84 level 1 aborted 0 source 'create role r'",
      "NOTICE:  first returned: aborted 0",
      "NOTICE:  second returned: aborted 0",
      "NOTICE:  second: node 171 command 84 level 1 aborted 0 source 'create role r'",
      "NOTICE:  first: node 171 command 84 level 1 aborted 0 source 'create role r'",
      "ERROR:  CREATE ROLE failed as the scenario asked",
      "NOTICE:  second: node 205 command 46 level 3 aborted 0 source 'begin'",
      "NOTICE:  first: node 205 command 46 level 3 aborted 0 source 'begin'",
      "NOTICE:  first returned: aborted 0",
      "NOTICE:  second returned: aborted 0",
      "NOTICE:  second: node 133 command 160 level 1 aborted 0 source 'grant x to y'",
      "NOTICE:  first: node 133 command 160 level 1 aborted 0 source 'grant x to y'",
      "NOTICE:  first returned: aborted 1",
      "NOTICE:  second returned: aborted 1",
      "ERROR:  current transaction is aborted, commands ignored until end of transaction block",
      "NOTICE:  second: node 205 command 179 level 3 aborted 1 source 'rollback'",
      "NOTICE:  first: node 205 command 179 level 3 aborted 1 source 'rollback'",
      "NOTICE:  first returned: aborted 0",
      "NOTICE:  second returned: aborted 0",
  };
  EXPECT_EQ(lines, expected);
}

TEST(SqlScenario, EffectiveUserFollowsSetRoleAndSecurityDefinerCalls) {
  // Calls run_with_fixture directly because run_session installs the script first, as the
  // session's initial user. Here the role must be set before the script, so that auditor owns the
  // definer function.
  const auto result = run_with_fixture(
      "start\nsession a\n"
      "a: create role auditor\n"
      "a: set role auditor\n"
      "a: script '" SQL_FIXTURE_SCRIPT "' sql_fixture\n"
      "a: select fixture_current_user\n"
      "a: reset role\n"
      "a: select fixture_current_user\n"
      "a: select fixture_current_user_definer\n"
      "stop fast\n");
  // After the reset the plain function reports postgres, while the definer function still reports
  // auditor, its owner, although the caller is the same.
  EXPECT_EQ(session_output(result.out, "a"),
            (Lines{"auditor", "(1 row)", "postgres", "(1 row)", "auditor", "(1 row)"}));
}

TEST(SqlScenario, UserIdIsZeroWhileAuthenticating) {
  hostsim::testing::ScenarioOptions options;
  options.libdir = SQL_FIXTURE_DIR;
  // Preloading puts the module in place before the first session authenticates; a script run
  // inside a session would come too late to observe it.
  options.conf = "shared_preload_libraries = 'sql_fixture'\n";
  // Session b is given authentication status 1 and session a the default, so the log must hold one
  // line for each status. In both the user id is still 0, because no user has been set at that
  // point.
  const auto result = hostsim::testing::run_scenario("start\nsession a\nsession b status 1\nstop fast\n", options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.logged("authenticating postgres with status 0 as user id 0").size(), 1u);
  EXPECT_EQ(result.logged("authenticating postgres with status 1 as user id 0").size(), 1u);
}

TEST(SqlScenario, CommittedCatalogIsSharedBySessionsAndKeptAcrossARestart) {
  // Session b tries the new role twice around a's commit: the first attempt must fail and the
  // second succeed without reconnecting. The role name with the byte \xff checks that names which
  // are not plain ASCII pass through login, ownership and the restart unchanged.
  const auto result = run_with_fixture(
      "start\n"
      "session a\n"
      "a: create role 'r\\xffole'\n"
      "a: begin\n"
      "a: create role uncommitted\n"
      "session b user 'r\\xffole'\n"
      "b: script '" SQL_FIXTURE_SCRIPT "' sql_fixture\n"
      "b: select fixture_current_user\n"
      "b: set role uncommitted\n"
      "a: commit\n"
      "b: set role uncommitted\n"
      "b: select fixture_current_user\n"
      "stop fast\n"
      "start\n"
      "session c user uncommitted\n"
      "c: select fixture_current_user_definer\n"
      "stop fast\n");
  // The last two lines show that b's second SET ROLE took effect, since the function now reports
  // uncommitted.
  EXPECT_EQ(session_output(result.out, "b"),
            (Lines{"r\\xffole", "(1 row)", "ERROR:  role \"uncommitted\" does not exist", "uncommitted", "(1 row)"}));
  // Session c logs in as the role committed before the restart and calls a definer function that b
  // installed while it was 'r\xffole'. The expected name needs the role, the function and its
  // owner all to have been kept.
  EXPECT_EQ(session_output(result.out, "c"), (Lines{"r\\xffole", "(1 row)"}));
}

TEST(SqlScenario, CommittedPrivilegesAreSharedBySessionsAndKeptAcrossARestart) {
  // The revoke is made inside an open transaction so that clerk can be tried on both sides of the
  // commit: allowed before it, refused after it. The grant follows the commit and is meant to be
  // seen only after the restart.
  const auto result = run_with_fixture(
      "start\n"
      "session a\n"
      "a: create role 'aud\\xffitor'\n"
      "a: create role clerk\n"
      "a: script '" SQL_FIXTURE_SCRIPT "' sql_fixture\n"
      "a: begin\n"
      "a: revoke execute on function fixture_current_user() from public\n"
      "session b user clerk\n"
      "b: select fixture_current_user\n"
      "a: commit\n"
      "b: select fixture_current_user\n"
      "a: grant execute on function fixture_current_user() to 'aud\\xffitor'\n"
      "stop fast\n"
      "start\n"
      "session c user 'aud\\xffitor'\n"
      "c: select fixture_current_user\n"
      "session d user clerk\n"
      "d: select fixture_current_user\n"
      "stop fast\n");
  // Both results come from one session, so b must pick up the committed revoke without
  // reconnecting.
  EXPECT_EQ(session_output(result.out, "b"),
            (Lines{"clerk", "(1 row)", "ERROR:  permission denied for function fixture_current_user"}));
  // c and d check the two halves of what was stored: the grant to one role, and the revoke from
  // PUBLIC that still keeps clerk out. Losing the revoke would let d in, and losing the grant
  // would refuse c.
  EXPECT_EQ(session_output(result.out, "c"), (Lines{"aud\\xffitor", "(1 row)"}));
  EXPECT_EQ(session_output(result.out, "d"), (Lines{"ERROR:  permission denied for function fixture_current_user"}));
}

}  // namespace
}  // namespace hostsim::sql
