// Every single-text hook fired from a session becomes one CSV row, and the hook that was
// installed before the extension still gets the host's own arguments.
#include <gtest/gtest.h>

#include <regex>

#include "audit_scenario.hpp"

namespace norv::audit::testing {
namespace {

// One hook call and the two traces it must leave: a CSV row and a log line from the previous hook.
// They can differ, since the row may hold replacement text while the fixture shows what it was
// passed. For RoleProfileUnlock_hook with 7 and a name holding the byte ff, the row says
// profile_id_7 but the fixture still logs the name with that byte.
struct HookCase {
  // Hook name and arguments in script syntax, pasted after "A: fire ". An unquoted NULL and an
  // empty string are separate cases: DmlInsert_hook NULL gives the query text N/A, while
  // DmlTruncate_hook '' keeps it empty.
  std::string fire;      // the arguments of `fire`
  // Seven values, compared with the row from index 2 on. What replaces a null depends on the hook:
  // RoleUnlock_hook 42 NULL gives role_id_42, SQL texts give N/A, and IntegrityFileFailure_hook
  // NULL changes the event name itself. The two password hooks and the integrity lockout expect an
  // empty user_name.
  Row columns;           // event_name .. importance
  // Text expected after "fixture: ". Newlines and invalid bytes appear here as hex escapes, so the
  // line break in the SELECT case is \x0a here but a real newline in columns. A pointer argument
  // is shown in hex: 1234 becomes 0x4d2.
  std::string fixture;   // what the previous hook logged
};

// Columns 3 to 9 of a row: event_name, event_type, user_name, db_name, table_name, query_text,
// importance.
const std::vector<HookCase> kCases = {
    {"IntegrityCatalogFailure_hook 'db1'",
     {"integrity check failure for catalog", "integrity violation", "postgres", "db1", "pg_proc", "", "fatal"},
     "IntegrityCatalogFailure_hook('db1')"},
    {"IntegrityCatalogFailure_hook NULL",
     {"integrity check failure for catalog", "integrity violation", "postgres", "", "pg_proc", "", "fatal"},
     "IntegrityCatalogFailure_hook(NULL)"},
    {"IntegrityFileFailure_hook '/data/base/1'",
     {"integrity check failure for file '/data/base/1'", "integrity violation", "postgres", "", "", "", "fatal"},
     "IntegrityFileFailure_hook('/data/base/1')"},
    {"IntegrityFileFailure_hook NULL",
     {"integrity check failure for files", "integrity violation", "postgres", "", "", "", "fatal"},
     "IntegrityFileFailure_hook(NULL)"},
    {"RoleLockout_hook 42 'alice'",
     {"lockout role by admin", "user account management", "postgres", "", "", "alice", "medium"},
     "RoleLockout_hook(42, 'alice')"},
    {"RoleUnlock_hook 42 NULL",
     {"unlock role by admin", "user account management", "postgres", "", "", "role_id_42", "medium"},
     "RoleUnlock_hook(42, NULL)"},
    {"RoleProfileLockout_hook 7 'gold'",
     {"lockout roles in profile by admin", "user account management", "postgres", "", "", "gold", "medium"},
     "RoleProfileLockout_hook(7, 'gold')"},
    {"RoleProfileUnlock_hook 7 'bad\\xffname'",
     {"unlock roles in profile by admin", "user account management", "postgres", "", "", "profile_id_7", "medium"},
     "RoleProfileUnlock_hook(7, 'bad\\xffname')"},
    {"RoleInvalidPasswordLockout_hook 4294967295 NULL",
     {"lockout role login attempts exceeded", "user account management", "", "", "", "role_id_4294967295", "medium"},
     "RoleInvalidPasswordLockout_hook(4294967295, NULL)"},
    {"RoleInvalidPasswordAutoUnlock_hook 5 'bob'",
     {"auto unlock role after timeout", "user account management", "", "", "", "bob", "medium"},
     "RoleInvalidPasswordAutoUnlock_hook(5, 'bob')"},
    {"RoleIntegrityViolationLockout_hook 6 'carol'",
     {"lockout role due to integrity violation", "user account management", "", "", "", "carol", "medium"},
     "RoleIntegrityViolationLockout_hook(6, 'carol')"},
    {"DmlSelect_hook 'SELECT \"a\", b\\nFROM t'",
     {"dml retrieving data", "dml retrieving data", "postgres", "", "", "SELECT \"a\", b\nFROM t", "low"},
     "DmlSelect_hook('SELECT \"a\", b\\x0aFROM t')"},
    {"DmlInsert_hook NULL", {"dml modifying data", "dml modifying data", "postgres", "", "", "N/A", "medium"},
     "DmlInsert_hook(NULL)"},
    {"DmlUpdate_hook 'UPDATE t SET a = 1'",
     {"dml modifying data", "dml modifying data", "postgres", "", "", "UPDATE t SET a = 1", "medium"},
     "DmlUpdate_hook('UPDATE t SET a = 1')"},
    {"DmlDelete_hook 'DELETE FROM t\\xff'",
     {"dml deleting data", "dml deleting data", "postgres", "", "", "N/A", "high"},
     "DmlDelete_hook('DELETE FROM t\\xff')"},
    {"DmlTruncate_hook ''", {"dml deleting data", "dml deleting data", "postgres", "", "", "", "high"},
     "DmlTruncate_hook('')"},
    {"SessionSet_hook 'Postgres'", {"user set session", "user session", "postgres", "", "", "Postgres", "medium"},
     "SessionSet_hook('Postgres')"},
    {"SessionReset_hook 1234", {"user reset session", "user session", "postgres", "", "", "", "medium"},
     "SessionReset_hook(0x4d2)"},
    {"DiscardAll_hook NULL", {"user discard all", "user session", "postgres", "", "", "", "medium"},
     "DiscardAll_hook(NULL)"},
    {"FunctionCreate_hook 'CREATE FUNCTION f()'",
     {"create function", "function management", "postgres", "", "", "CREATE FUNCTION f()", "medium"},
     "FunctionCreate_hook('CREATE FUNCTION f()')"},
    {"FunctionAlter_hook 'ALTER FUNCTION f'",
     {"alter function", "function management", "postgres", "", "", "ALTER FUNCTION f", "medium"},
     "FunctionAlter_hook('ALTER FUNCTION f')"},
    {"FunctionDrop_hook 'DROP FUNCTION f'",
     {"drop function", "function management", "postgres", "", "", "DROP FUNCTION f", "medium"},
     "FunctionDrop_hook('DROP FUNCTION f')"},
    {"IndexCreateUnique_hook 'CREATE UNIQUE INDEX i'",
     {"create unique index", "index management", "postgres", "", "", "CREATE UNIQUE INDEX i", "low"},
     "IndexCreateUnique_hook('CREATE UNIQUE INDEX i')"},
    {"IndexCreate_hook 'CREATE INDEX i'",
     {"create index", "index management", "postgres", "", "", "CREATE INDEX i", "low"},
     "IndexCreate_hook('CREATE INDEX i')"},
    {"IndexReindex_hook 'REINDEX INDEX i'",
     {"reindex index", "index management", "postgres", "", "", "REINDEX INDEX i", "low"},
     "IndexReindex_hook('REINDEX INDEX i')"},
    {"TableReindex_hook 'REINDEX TABLE t'",
     {"reindex table", "index management", "postgres", "", "", "REINDEX TABLE t", "low"},
     "TableReindex_hook('REINDEX TABLE t')"},
    {"IndexDrop_hook 'DROP INDEX i'", {"drop index", "index management", "postgres", "", "", "DROP INDEX i", "low"},
     "IndexDrop_hook('DROP INDEX i')"},
    {"IndexAlter_hook 'ALTER INDEX i'",
     {"alter index", "index management", "postgres", "", "", "ALTER INDEX i", "low"},
     "IndexAlter_hook('ALTER INDEX i')"},
    {"PolicyCreate_hook 'CREATE POLICY p ON t' 't'",
     {"create policy", "rls policy", "postgres", "", "t", "CREATE POLICY p ON t", "high"},
     "PolicyCreate_hook('CREATE POLICY p ON t', 't')"},
    {"PolicyAlter_hook 'ALTER POLICY p ON t' NULL",
     {"alter policy", "rls policy", "postgres", "", "N/A", "ALTER POLICY p ON t", "high"},
     "PolicyAlter_hook('ALTER POLICY p ON t', NULL)"},
    {"PolicyDrop_hook NULL 't'", {"drop policy", "rls policy", "postgres", "", "t", "N/A", "high"},
     "PolicyDrop_hook(NULL, 't')"},
    {"AggregateCreate_hook 'CREATE AGGREGATE a'",
     {"create aggregate", "aggregate functions", "postgres", "", "", "CREATE AGGREGATE a", "low"},
     "AggregateCreate_hook('CREATE AGGREGATE a')"},
    {"AggregateAlter_hook 'ALTER AGGREGATE a'",
     {"alter aggregate", "aggregate functions", "postgres", "", "", "ALTER AGGREGATE a", "low"},
     "AggregateAlter_hook('ALTER AGGREGATE a')"},
    {"AggregateDrop_hook 'DROP AGGREGATE a'",
     {"drop aggregate", "aggregate functions", "postgres", "", "", "DROP AGGREGATE a", "low"},
     "AggregateDrop_hook('DROP AGGREGATE a')"},
};

// Fires the whole table from one session, one call after another, so row i must belong to case i.
// A new entry in kCases therefore needs no change here as long as it yields exactly one row.
TEST(SingleTextHooks, EachHookGivesOneRowAndCallsThePreviousHook) {
  std::string script = "start\nsession A\n";
  // Each case takes one script line, which is why a newline inside a query is written as an escape
  // in kCases.
  for (const auto& c : kCases) script += "A: fire " + c.fire + "\n";
  script += "close A\nstop fast\n";
  // The fixture module is listed before the extension so that its hooks are already set when
  // install_hooks saves the current values. Those saved values are what the extension calls on to.
  std::string preload = std::string("shared_preload_libraries = '") + kFixtureModule + ", libnorv_audit'\n";
  auto result = run(script, preload + "norv_audit.csv_file = 'audit.csv'\n");

  auto all = audit_rows(result);
  // Checked with ASSERT because the next line reads element 0.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0], kHeader);
  auto rows = action_rows(result);
  // The loop reads rows[i] for each case, so a lost or doubled row has to stop the test here;
  // otherwise it would read past the end or compare shifted rows.
  ASSERT_EQ(rows.size(), kCases.size()) << result.read_file("audit.csv");
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    const Row& row = rows[i];
    // Nine columns are two leading ones, the id and the timestamp, plus the seven in HookCase. The
    // range built from begin() + 2 below relies on this.
    ASSERT_EQ(row.size(), 9u);
    // Ids 1 and 2 belong to the start and the login, so case 0 has id 3 and case 5 has id 8. A gap
    // would mean that an event took a number without giving a row.
    EXPECT_EQ(row[0], std::to_string(i + 3));  // after the server's start and the login
    // The time must end in Z. The fraction may be absent, but when present it has exactly nine
    // digits.
    EXPECT_TRUE(std::regex_match(row[1], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{9})?Z)"))) << row[1];
    EXPECT_EQ(Row(row.begin() + 2, row.end()), kCases[i].columns) << kCases[i].fire;
    // A count of one shows that the previous hook ran once, neither skipped nor called twice, and
    // saw the original arguments.
    EXPECT_EQ(result.logged("fixture: " + kCases[i].fixture).size(), 1u) << kCases[i].fixture;
  }
}

// Setting the session to the user it already has changes nothing, so that call gives no row. The
// comparison respects case: 'Postgres' in kCases is recorded for the same user. A NULL name does
// not count as the current user and is recorded too.
TEST(SingleTextHooks, SessionSetToTheCurrentUserIsNotRecordedButStillChained) {
  std::string preload = std::string("shared_preload_libraries = '") + kFixtureModule + ", libnorv_audit'\n";
  auto result = run("start\nsession A user postgres\n"
                    "A: fire SessionSet_hook 'postgres'\n"
                    "A: fire SessionSet_hook NULL\n"
                    "close A\nstop fast\n",
                    preload + "norv_audit.csv_file = 'audit.csv'\n");
  auto rows = action_rows(result);
  // Two calls but one row; the N/A below shows that it came from the NULL call, not from
  // 'postgres'.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "user set session");
  EXPECT_EQ(rows[0][7], "N/A");
  // Chaining must not depend on recording, so the fixture has to see the skipped call as well.
  EXPECT_EQ(result.logged("fixture: SessionSet_hook('postgres')").size(), 1u);
  EXPECT_EQ(result.logged("fixture: SessionSet_hook(NULL)").size(), 1u);
}

// No fixture module is loaded here, so there is no previous DmlSelect_hook to call on to, and the
// event must still be queued.
TEST(SingleTextHooks, AHookWithoutAPreviousOneStillQueuesAndALongTextIsKeptWhole) {
  std::string long_text(5000, 'x');
  // The text is now 5005 characters long. Its ending differs from the filler, so a cut-off tail
  // would show, and its mixed case would reveal any folding to one case.
  long_text += "MiXeD";
  auto result = run("start\nsession A\nA: fire DmlSelect_hook '" + long_text + "'\nclose A\nstop fast\n", csv_conf());
  auto rows = action_rows(result);
  ASSERT_EQ(rows.size(), 1u);
  // Compares the whole string, so a text split over rows, shortened or padded would fail.
  EXPECT_EQ(rows[0][7], long_text);
}

}  // namespace
}  // namespace norv::audit::testing
