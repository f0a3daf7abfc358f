// Who may execute a function: the owner, superusers, PUBLIC unless revoked, and the roles it
// was granted to; and who may change that.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "sql_session.hpp"

namespace hostsim::sql {
namespace {

using testing::client_lines;
using testing::run;
using Lines = std::vector<std::string>;

// PostgreSQL's SQLSTATE for insufficient privilege. The tests compare it as well as the message,
// so a refusal for another reason does not pass for a denial.
constexpr const char* kDenied = "42501";

// A script in the test's own directory, installed as the current user; the functions
// bind symbols of the fixture module.
std::optional<hostsim::testing::ReportRecord> install(const std::string& name, const std::string& text) {
  const std::string path = testing::scratch_file(name + ".sql");
  std::ofstream(path) << text;
  return run("script '" + path + "' '" SQL_FIXTURE_MODULE "'");
}

// fun(): the caller's name, owned by the current user.
void install_whoami(const std::string& fun) {
  // A fatal assertion returns from this helper only; the calling test carries on and fails at its
  // later checks.
  ASSERT_FALSE(install(fun, "CREATE FUNCTION " + fun +
                                "() RETURNS text AS 'MODULE_PATHNAME', 'fixture_current_user' LANGUAGE C;"));
}

// Calls fun() as the role (SET ROLE); what it printed, or the ERROR's SQLSTATE and message.
Lines call_as(const std::string& role, const std::string& fun) {
  // Drops older output, so that the lines collected below belong to this call alone.
  client_lines();
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_FALSE(run("set role " + role));
  Lines seen;
  // On an error the first two entries are the SQLSTATE and the message, and printed lines come
  // after them. A refusal before the call therefore gives exactly two entries, while a function
  // that printed something and then failed would give more.
  if (const auto error = run("select " + fun)) seen = {error->sqlstate, error->message};
  for (const auto& line : client_lines()) seen.push_back(line);
  // Runs after a failed call too, so the caller is back to the session's own user whatever
  // happened.
  EXPECT_FALSE(run("reset role"));
  return seen;
}

class PrivilegesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_session();
    client_lines();
  }
};

TEST_F(PrivilegesTest, RevokedFromPublicOnlyOwnerSuperusersAndGranteesMayExecute) {
  ASSERT_FALSE(run("create role p_owner"));
  ASSERT_FALSE(run("create role p_auditor"));
  ASSERT_FALSE(run("create role p_other"));
  ASSERT_FALSE(run("create role p_admin superuser"));
  // The function must be created under p_owner; otherwise postgres would own it, and the owner
  // case could not be distinguished from the superuser case.
  ASSERT_FALSE(run("set role p_owner"));
  install_whoami("p_whoami");
  // The revoke comes before the grant, because as long as PUBLIC holds EXECUTE every role may call
  // the function and a grant to one of them shows nothing.
  ASSERT_FALSE(run("revoke execute on function p_whoami() from public"));
  ASSERT_FALSE(run("grant execute on function p_whoami() to p_auditor"));
  ASSERT_FALSE(run("reset role"));

  const std::pair<const char*, Lines> cases[] = {
      {"p_owner", {"p_owner", "(1 row)"}},
      {"p_auditor", {"p_auditor", "(1 row)"}},
      {"p_admin", {"p_admin", "(1 row)"}},
      {"postgres", {"postgres", "(1 row)"}},
      // Refused before the call: nothing printed.
      {"p_other", {kDenied, "permission denied for function p_whoami"}},
  };
  // The function returns the caller's name, so an allowed call also proves that the role switch
  // took effect: p_auditor must see p_auditor, not postgres.
  for (const auto& [role, expected] : cases) EXPECT_EQ(call_as(role, "p_whoami"), expected) << role;

  // Also covers two variations of the statement: ALL in place of EXECUTE, and the function's name
  // without an argument list.
  ASSERT_FALSE(run("revoke all on function p_whoami from p_auditor"));
  EXPECT_EQ(call_as("p_auditor", "p_whoami"), (Lines{kDenied, "permission denied for function p_whoami"}));
  // p_other was refused above and gets no grant of its own, so its success here comes through
  // PUBLIC.
  ASSERT_FALSE(run("grant execute on function p_whoami() to public"));
  EXPECT_EQ(call_as("p_other", "p_whoami"), (Lines{"p_other", "(1 row)"}));
}

TEST_F(PrivilegesTest, OnlyTheOwnerOrASuperuserChangesPrivileges) {
  ASSERT_FALSE(run("create role g_user"));
  // Both functions belong to postgres. g_open keeps EXECUTE for PUBLIC and g_closed loses it,
  // which gives g_user one function with some privilege and one with none.
  install_whoami("g_open");
  install_whoami("g_closed");
  ASSERT_FALSE(run("revoke execute on function g_closed() from public"));
  ASSERT_FALSE(run("set role g_user"));
  // Without any privilege: the ERROR. With EXECUTE through PUBLIC: the WARNING, nothing changes.
  const auto denied = run("grant execute on function g_closed() to g_user");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->sqlstate, kDenied);
  EXPECT_EQ(denied->message, "permission denied for function g_closed");
  // This statement succeeds as far as run is concerned; the refusal shows only as the WARNING sent
  // to the client.
  ASSERT_FALSE(run("revoke execute on function g_open() from public"));
  EXPECT_EQ(client_lines(), (Lines{"WARNING:  no privileges could be revoked for \"g_open\""}));
  // Without this check a role could get around the privileges by creating a superuser and
  // switching to it.
  const auto superuser = run("create role g_escalated superuser");
  ASSERT_TRUE(superuser);
  EXPECT_EQ(superuser->sqlstate, kDenied);
  EXPECT_EQ(superuser->message, "permission denied to create role");
  ASSERT_FALSE(run("reset role"));
  // Confirms from the outside that neither attempt changed anything: g_open is still callable
  // through PUBLIC and g_closed is still denied.
  EXPECT_EQ(call_as("g_user", "g_open"), (Lines{"g_user", "(1 row)"}));
  EXPECT_EQ(call_as("g_user", "g_closed"), (Lines{kDenied, "permission denied for function g_closed"}));
}

TEST_F(PrivilegesTest, BadNamesAreRefusedAndChangeNothing) {
  ASSERT_FALSE(run("create role b_role"));
  install_whoami("b_whoami");
  // Two functions share the name and differ only in their arguments, so the bare name is ambiguous
  // while a name with an argument list is not.
  ASSERT_FALSE(install("b_pair",
                       "CREATE FUNCTION b_pair(text) RETURNS text AS 'MODULE_PATHNAME', 'fixture_describe' LANGUAGE C;"
                       "CREATE FUNCTION b_pair() RETURNS text AS 'MODULE_PATHNAME', 'fixture_current_user' LANGUAGE C;"));
  // The first two statements begin with a valid function or role and fail on the second name. They
  // would show a host that applies the list entry by entry and stops halfway.
  const std::pair<const char*, const char*> cases[] = {
      {"revoke execute on function b_whoami(), b_whoami(text) from public", "function b_whoami(text) does not exist"},
      {"revoke execute on function b_whoami() from b_role, b_nobody", "role \"b_nobody\" does not exist"},
      {"revoke execute on function b_missing from public", "could not find a function named \"b_missing\""},
      {"revoke execute on function b_pair from public", "function name \"b_pair\" is not unique"},
      {"revoke select on function b_whoami() from public", "REVOKE supports only the EXECUTE privilege, not select"},
      {"grant execute on table b_whoami to public", "GRANT supports only functions and procedures, not table"},
      {"grant execute on function b_whoami() public", "expected TO and the roles of GRANT"},
      {"grant execute on function b_whoami() to b_role with grant option", "unsupported clause of GRANT: with"},
  };
  for (const auto& [statement, message] : cases) {
    const auto error = run(statement);
    ASSERT_TRUE(error) << statement;
    EXPECT_EQ(error->message, message);
  }
  // b_role reaches b_whoami through PUBLIC only, so this call would be denied if one of the failed
  // revokes had been partly applied.
  EXPECT_EQ(call_as("b_role", "b_whoami"), (Lines{"b_role", "(1 row)"}));
  // Named and typed arguments identify the function; the name alone when it is unique.
  ASSERT_FALSE(run("revoke execute on function b_pair(value text), b_whoami from public"));
  EXPECT_EQ(call_as("b_role", "b_whoami"), (Lines{kDenied, "permission denied for function b_whoami"}));
  // The revoke named b_pair(text); the overload without arguments keeps its PUBLIC privilege.
  EXPECT_EQ(call_as("b_role", "b_pair"), (Lines{"b_role", "(1 row)"}));
}

TEST_F(PrivilegesTest, ScriptRevokesAndAReplacementKeepsThePrivileges) {
  ASSERT_FALSE(run("create role s_auditor"));
  ASSERT_FALSE(run("create role s_other"));
  // The revoke sits in the same script as the declaration, after a comment line, so the script
  // runner must skip the comment and still execute the statement behind it.
  const std::string script =
      "CREATE OR REPLACE FUNCTION s_whoami() RETURNS text AS 'MODULE_PATHNAME', 'fixture_current_user' LANGUAGE C;\n"
      "-- only the roles that administer it\n"
      "REVOKE EXECUTE ON FUNCTION s_whoami() FROM PUBLIC;\n";
  ASSERT_FALSE(install("s_script", script));
  ASSERT_FALSE(run("grant execute on function s_whoami() to s_auditor"));
  // A replacement that reset the privileges would restore EXECUTE for PUBLIC and lose the grant,
  // so both calls below are needed: s_auditor must still be allowed and s_other still refused.
  ASSERT_FALSE(install("s_replace",
                       "CREATE OR REPLACE FUNCTION s_whoami() RETURNS text AS 'MODULE_PATHNAME', 'fixture_current_user' "
                       "LANGUAGE C;"));
  EXPECT_EQ(call_as("s_auditor", "s_whoami"), (Lines{"s_auditor", "(1 row)"}));
  EXPECT_EQ(call_as("s_other", "s_whoami"), (Lines{kDenied, "permission denied for function s_whoami"}));
}

TEST_F(PrivilegesTest, RollbackUndoesAGrantAndAGranteeCannotBeDropped) {
  ASSERT_FALSE(run("create role r_grantee"));
  install_whoami("r_whoami");
  ASSERT_FALSE(run("revoke execute on function r_whoami() from public"));
  // The revoke above ran outside the transaction and survives the rollback; only the grant is
  // undone, so r_grantee is denied.
  ASSERT_FALSE(run("begin"));
  ASSERT_FALSE(run("grant execute on function r_whoami() to r_grantee"));
  ASSERT_FALSE(run("rollback"));
  EXPECT_EQ(call_as("r_grantee", "r_whoami"), (Lines{kDenied, "permission denied for function r_whoami"}));

  // Granted again outside a transaction, so the role now has a lasting privilege that depends on
  // it.
  ASSERT_FALSE(run("grant execute on function r_whoami() to r_grantee"));
  const auto error = run("drop role r_grantee");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->sqlstate, "2BP01");
  EXPECT_EQ(error->message, "role \"r_grantee\" cannot be dropped because some objects depend on it");
  // Removing the grant removes the dependency, after which the same drop succeeds.
  ASSERT_FALSE(run("revoke execute on function r_whoami() from r_grantee"));
  EXPECT_FALSE(run("drop role r_grantee"));
}

TEST_F(PrivilegesTest, OnlyTheOwnerOrASuperuserReplacesOrDropsAFunction) {
  ASSERT_FALSE(run("create role o_intruder"));
  ASSERT_FALSE(run("create role o_admin superuser"));
  install_whoami("o_whoami");
  ASSERT_FALSE(run("revoke execute on function o_whoami() from public"));
  // Replacing or dropping and re-creating would make the intruder the owner, who may execute.
  ASSERT_FALSE(run("set role o_intruder"));
  // Both attempts run while the list is being built, before the loop body checks the first, so the
  // drop is tried whatever came of the replacement.
  for (const auto& attempt : {install("o_whoami", "CREATE OR REPLACE FUNCTION o_whoami() RETURNS text "
                                                  "AS 'MODULE_PATHNAME', 'fixture_current_user' LANGUAGE C;"),
                              run("drop function o_whoami")}) {
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->sqlstate, kDenied);
    EXPECT_EQ(attempt->message, "must be owner of function o_whoami");
  }
  ASSERT_FALSE(run("reset role"));
  // The refused attempts left the revoke in place; had the intruder become the owner, this call
  // would succeed.
  EXPECT_EQ(call_as("o_intruder", "o_whoami"), (Lines{kDenied, "permission denied for function o_whoami"}));
  // A superuser's replacement keeps the owner and the privileges.
  ASSERT_FALSE(run("set role o_admin"));
  // Installed under o_admin, yet o_intruder is checked again below because a replacement that
  // started with fresh privileges would open the function to PUBLIC.
  install_whoami("o_whoami");
  ASSERT_FALSE(run("reset role"));
  EXPECT_EQ(call_as("o_intruder", "o_whoami"), (Lines{kDenied, "permission denied for function o_whoami"}));
  // The drop is made as the superuser who does not own the function, the counterpart of the
  // refused attempt by o_intruder.
  ASSERT_FALSE(run("set role o_admin"));
  EXPECT_FALSE(run("drop function o_whoami"));
  ASSERT_FALSE(run("reset role"));
}

}  // namespace
}  // namespace hostsim::sql
