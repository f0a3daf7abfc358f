#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fixture.hpp"

namespace hostsim::testing {
namespace {

// A "fire" line and the call the fixture saw.
using FireCase = std::pair<std::string, std::string>;

// The first text follows "fire" in the script, the second is what the fixture logs after its
// prefix. The order counts, because the test compares the calls as a sequence.
std::vector<FireCase> fire_cases() {
  // NULL and '' are written differently on both sides, so a null pointer passed as an empty text
  // would show. The raw string leaves \xff and \x01 for the script's parser to decode, and the
  // fixture logs the bytes in the same notation. DiscardAll_hook shows its 4096 in hexadecimal,
  // 0x1000.
  std::vector<FireCase> cases = {
      {"DmlSelect_hook NULL", "DmlSelect_hook(NULL)"},
      {"DmlInsert_hook ''", "DmlInsert_hook('')"},
      {R"(DmlUpdate_hook 'a\xffb\x01 c')", R"(DmlUpdate_hook('a\xffb\x01 c'))"},
      {"RoleLockout_hook 4294967295 NULL", "RoleLockout_hook(4294967295, NULL)"},
      {"RoleUnlock_hook 0 ''", "RoleUnlock_hook(0, '')"},
      {"PolicyCreate_hook 'CREATE POLICY p' NULL", "PolicyCreate_hook('CREATE POLICY p', NULL)"},
      {"PolicyDrop_hook NULL 't'", "PolicyDrop_hook(NULL, 't')"},
      {"SessionReset_hook NULL", "SessionReset_hook(NULL)"},
      {"DiscardAll_hook 4096", "DiscardAll_hook(0x1000)"},
      {"object_access_hook 1 1259 4294967295 -1 NULL", "object_access_hook(1, 1259, 4294967295, -1, NULL)"},
      {"ClientAuthentication_hook NULL '' '10.0.0.1' NULL -1",
       "ClientAuthentication_hook(user=NULL, db='', host='10.0.0.1', port=NULL, status=-1)"},
      {"ClientAuthentication_hook NULL 0", "ClientAuthentication_hook(NULL, status=0)"},
      {"ProcessUtility_hook 'CREATE ROLE r' T_CreateRoleStmt 1",
       "ProcessUtility_hook('CREATE ROLE r', read_only=0, context=1, node=171 command=84 level=1, "
       "completion=yes)"},
      {"ProcessUtility_hook NULL T_DropStmt CMDTAG_DROP_ROLE",
       "ProcessUtility_hook(NULL, read_only=0, context=0, node=183 command=138 level=1, completion=yes)"},
      {"ServerStart_hook", "ServerStart_hook()"},
      {"ServerStop_hook -7", "ServerStop_hook(-7)"},
      {"ServerRecovery_hook 2147483647", "ServerRecovery_hook(2147483647)"},
  };
  // These hooks take a single text, so one pattern serves them all.
  for (const char* hook : {"IntegrityCatalogFailure_hook", "IntegrityFileFailure_hook", "DmlDelete_hook",
                           "DmlTruncate_hook", "SessionSet_hook", "FunctionCreate_hook", "FunctionAlter_hook",
                           "FunctionDrop_hook", "IndexCreateUnique_hook", "IndexCreate_hook", "IndexReindex_hook",
                           "TableReindex_hook", "IndexDrop_hook", "IndexAlter_hook", "AggregateCreate_hook",
                           "AggregateAlter_hook", "AggregateDrop_hook"}) {
    cases.emplace_back(std::string(hook) + " 'q'", std::string(hook) + "('q')");
  }
  // These take a role's number and a text, in that order.
  for (const char* hook : {"RoleProfileLockout_hook", "RoleProfileUnlock_hook", "RoleInvalidPasswordLockout_hook",
                           "RoleInvalidPasswordAutoUnlock_hook", "RoleIntegrityViolationLockout_hook"}) {
    cases.emplace_back(std::string(hook) + " 16384 'r'", std::string(hook) + "(16384, 'r')");
  }
  cases.emplace_back("PolicyAlter_hook 'q' 't'", "PolicyAlter_hook('q', 't')");
  return cases;
}

TEST(Hooks, FireCallsEveryHookWithExactlyTheScriptsArguments) {
  auto cases = fire_cases();
  std::string script = "start\nsession A\n";
  // The calls all go through one session, so the log holds them in the order of the script.
  for (const auto& [line, call] : cases) script += "A: fire " + line + "\n";
  script += "stop fast\n";
  auto result = run_with_fixture(script);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out.find("ERROR"), std::string::npos) << result.out;
  std::vector<std::string> fired;
  for (const LogLine& line : result.log) {
    // Two kinds of calls do not come from a fire line: those the postmaster makes at start and
    // stop, left out by the kind, and the one made when session A logs in, left out by its user.
    // The scripted authentication calls pass NULL as the user.
    if (line.kind == "backend" && line.message.starts_with("fixture: ") &&
        !line.message.starts_with("fixture: ClientAuthentication_hook(user='postgres'")) {
      // Cuts off "fixture: ", which is 9 characters long.
      fired.push_back(line.message.substr(9));
    }
  }
  std::vector<std::string> expected;
  for (const auto& [line, call] : cases) expected.push_back(call);
  // Comparing whole sequences catches an extra, a missing and a misplaced call, not just a wrong
  // argument.
  EXPECT_EQ(fired, expected);
  std::set<std::string> hooks;
  // The name ends at the first space. ServerStart_hook has no argument and no space, so find gives
  // npos and substr keeps the whole line.
  for (const auto& [line, call] : cases) hooks.insert(line.substr(0, line.find(' ')));
  // The 40 lines name 38 hooks, as ClientAuthentication_hook and ProcessUtility_hook are each
  // fired in two forms.
  EXPECT_EQ(hooks.size(), 38u);
}

TEST(Hooks, HooksWithoutAValueDoNothing) {
  // Without the preload no module has set the hooks, and firing one must neither print anything
  // nor fail.
  auto result = run_with_fixture("start\nsession A\nA: fire DmlSelect_hook x\nA: fire ServerStop_hook 3\nclose A\nstop fast\n",
                                 "", false);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "");
}

TEST(Hooks, MalformedArgumentsFailTheCommand) {
  // Six commands, six ways to fail: 4294967296 is one too large for a role's number, a missing
  // argument, an unknown hook, 2147483648 is one too large for an int, an open quote, and a
  // utility call with nothing after its text.
  auto result = run_with_fixture(
      "start\nsession A\nA: fire RoleLockout_hook 4294967296 r\nA: fire DmlSelect_hook\nA: fire NoSuch_hook x\n"
      "A: fire ServerStop_hook 2147483648\nA: fire DmlSelect_hook 'open\nA: fire ProcessUtility_hook 'grant r to u'\n"
      "stop fast\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::size_t errors = 0;
  // Searching on from at + 1 steps past the match just found, so each error is counted once.
  for (std::size_t at = result.out.find("A: ERROR:  "); at != std::string::npos;
       at = result.out.find("A: ERROR:  ", at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, 6u) << result.out;
  EXPECT_NE(result.out.find("unterminated quoted text"), std::string::npos);
  // The arguments are checked before the call: the refused number did not reach the hook in some
  // shortened form.
  EXPECT_TRUE(result.logged("fixture: RoleLockout_hook").empty());
}

// A client that hangs up at the password request: the hook hears of it, the log gets no FATAL.
TEST(Hooks, ClientHangingUpAtThePasswordRequestEndsTheSessionQuietly) {
  auto result = run_with_fixture("start\nsession E status -2\nE: show client_min_messages\nstop fast\n");
  // The session has ended before the script uses it again. That is an error of the scenario
  // itself, so the run ends with status 1, unlike an ERROR raised inside an open session.
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("session E is not open"), std::string::npos) << result.err;
  EXPECT_EQ(result.logged("status=-2)").size(), 1u) << log_messages(result);
  for (const auto& line : result.log) EXPECT_NE(line.level, "FATAL") << line.message;
  EXPECT_EQ(result.out.find("E: "), std::string::npos) << result.out;
}

TEST(Hooks, ClientAuthenticationSeesTheSessionsFields) {
  // A overrides the host and port, B reports a failed check, and D logs in as a user for whom the
  // fixture raises an error. C changes nothing and comes last, to show that the server still takes
  // sessions after the two failures.
  auto result = run_with_fixture(
      "start\nsession A host NULL port 5432\nsession B status -1\nsession D user 'fixture:error'\nsession C\n"
      "C: show client_min_messages\nstop fast\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.logged("ClientAuthentication_hook(user='postgres', db='postgres', host=NULL, port='5432', "
                          "status=0)")
                .size(),
            1u)
      << log_messages(result);
  // B gives no host or port, so the hook sees the defaults: '[local]' and an empty port, which is
  // not the same as NULL.
  EXPECT_EQ(result.logged("host='[local]', port='', status=-1)").size(), 1u);
  EXPECT_NE(result.out.find("B: FATAL:  password authentication failed for user \"postgres\"\n"), std::string::npos)
      << result.out;
  // No handler yet during authentication: the hook's ERROR ends the session as a FATAL.
  EXPECT_NE(result.out.find("D: FATAL:  fixture: hook failed on purpose\nD: HINT:  fixture hint\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("C: notice\n"), std::string::npos);
}

// The script's stop command and the number the hook should receive for it.
struct StopCase {
  const char* stop;
  int mode;
};

class StopModes : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopModes, ServerStopHookGetsTheMode) {
  auto result = run_with_fixture(std::string("start\n") + GetParam().stop + "\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  auto calls = result.logged("fixture: ServerStop_hook(");
  ASSERT_EQ(calls.size(), 1u) << log_messages(result);
  EXPECT_EQ(calls[0].message, "fixture: ServerStop_hook(" + std::to_string(GetParam().mode) + ")");
  // The hook runs once, in the parent process, and not in a session.
  EXPECT_EQ(calls[0].kind, "postmaster");
}

// The three named stops pass 1, 2 and 3. The "mode" form passes its number through as it is, even
// 0, 7 or -1.
INSTANTIATE_TEST_SUITE_P(Modes, StopModes,
                         ::testing::Values(StopCase{"stop smart", 1}, StopCase{"stop fast", 2},
                                           StopCase{"stop immediate", 3}, StopCase{"stop mode 0", 0},
                                           StopCase{"stop mode 7", 7}, StopCase{"stop mode -1", -1}));

TEST(Hooks, SharedMemoryAndRecoveryHooksRunAtStartBeforeTheStartHook) {
  auto with_state = run_with_fixture("start recovery 4\nstop fast\n");
  ASSERT_EQ(with_state.exit_status, 0) << with_state.err;
  std::vector<std::string> order;
  for (const LogLine& line : with_state.log) {
    if (line.message.starts_with("fixture: Server") || line.message.starts_with("fixture: shmem")) {
      order.push_back(line.kind + " " + line.message);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"postmaster fixture: shmem_startup_hook()",
                                             "postmaster fixture: ServerRecovery_hook(4)",
                                             "postmaster fixture: ServerStart_hook()",
                                             "postmaster fixture: ServerStop_hook(2)"}));
  auto without = run_with_fixture("start\nstop fast\n");
  EXPECT_TRUE(without.logged("ServerRecovery_hook").empty());
}

}  // namespace
}  // namespace hostsim::testing
