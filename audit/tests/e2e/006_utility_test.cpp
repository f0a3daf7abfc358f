// Utility statements become role, grant, setting, procedure and view rows with their source
// text lowercased, cut and redacted; only statements that ran without aborting are recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "audit_scenario.hpp"

namespace norv::audit::testing {
namespace {

// event_name, event_type, query_text, importance.
std::vector<Row> essentials_of(const std::vector<Row>& rows) { return columns_of(rows, {2, 3, 7, 8}); }

// Column 7 is the query text; the result keeps one entry for each action row, duplicates included.
std::vector<std::string> texts_of(const ScenarioResult& result) { return column_of(action_rows(result), 7); }

// A scenario argument holding the text as it is.
std::string scenario_text(const std::string& text) {
  // Wraps the text in single quotes and puts a backslash before each quote or backslash in it, so
  // that it stays one argument. For example, SET user 'v' is sent as 'SET user \'v\''.
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string session_script(const std::vector<std::string>& commands) {
  // All commands run in order in one session, so a begin or an aborted block in one entry carries
  // over to the next. Closing the session and stopping the server are added here and must not be
  // among the commands.
  std::string script = "start\nsession A\n";
  for (const std::string& command : commands) script += "A: " + command + "\n";
  return script + "close A\nstop fast\n";
}

// One line of the decision table: a node type, optionally with a command tag that replaces the
// default one, and the row it must give.
struct UtilityCase {
  std::string statement;  // the arguments of `utility` after the source
  std::string source;
  Row expected;  // event_name, event_type, importance; empty: no row
};

// The query text is absent here because the test derives it from the source and puts it between
// the type and the importance.
Row row_of(const std::string& name, const std::string& type, const std::string& importance) {
  return {name, type, importance};
}

// The node type picks the event, and for some types the command tag decides further. T_GrantStmt
// is a grant or a revoke by its tag and gives nothing with a role tag, and T_GrantRoleStmt mirrors
// that. Dropping or renaming a role accepts both the DROP_ROLE and the ALTER_ROLE tag. Procedure
// and view rows follow the tag, so T_DropStmt gives a role, procedure or view row depending on it.
// The odd pairings are here to show that a mismatch gives no row.
const std::vector<UtilityCase> kDecisionTable = {
    {"T_CreateRoleStmt", "CREATE ROLE Alice", row_of("create role", "user account management", "medium")},
    {"T_AlterRoleStmt", "ALTER ROLE alice NOLOGIN", row_of("alter role", "user account management", "medium")},
    {"T_AlterRoleSetStmt", "ALTER ROLE alice SET work_mem = 1", row_of("alter role set", "user account management", "medium")},
    {"T_DropRoleStmt", "DROP ROLE alice", row_of("drop role", "user account management", "medium")},
    {"T_DropStmt CMDTAG_DROP_ROLE", "DROP ROLE bob", row_of("drop role", "user account management", "medium")},
    {"T_DropStmt CMDTAG_ALTER_ROLE", "DROP ROLE carol", row_of("drop role", "user account management", "medium")},
    {"T_RenameStmt CMDTAG_ALTER_ROLE", "ALTER ROLE a RENAME TO b", row_of("alter role rename", "user account management", "medium")},
    {"T_RenameStmt CMDTAG_DROP_ROLE", "ALTER ROLE b RENAME TO c", row_of("alter role rename", "user account management", "medium")},
    {"T_AlterDefaultPrivilegesStmt", "ALTER DEFAULT PRIVILEGES GRANT SELECT ON TABLES TO r",
     row_of("alter default privileges", "user account management", "medium")},
    {"T_GrantStmt", "GRANT SELECT ON t TO r", row_of("grant", "access attribute management", "high")},
    {"T_GrantStmt CMDTAG_REVOKE", "REVOKE SELECT ON t FROM r", row_of("revoke", "access attribute management", "high")},
    {"T_GrantStmt CMDTAG_GRANT_ROLE", "GRANT odd", {}},
    {"T_GrantRoleStmt", "GRANT r TO u", row_of("grant role", "access attribute management", "high")},
    {"T_GrantRoleStmt CMDTAG_REVOKE_ROLE", "REVOKE r FROM u", row_of("revoke role", "access attribute management", "high")},
    {"T_GrantRoleStmt CMDTAG_GRANT", "GRANT odd too", {}},
    {"T_CreateUserMappingStmt", "CREATE USER MAPPING FOR u SERVER s",
     row_of("create user mapping", "access attribute management", "high")},
    {"T_AlterUserMappingStmt", "ALTER USER MAPPING FOR u SERVER s OPTIONS (SET user 'v')",
     row_of("alter user mapping", "access attribute management", "high")},
    {"T_DropUserMappingStmt", "DROP USER MAPPING FOR u SERVER s",
     row_of("drop user mapping", "access attribute management", "high")},
    {"T_AlterDatabaseSetStmt", "ALTER DATABASE d SET work_mem = 1",
     row_of("alter database set", "changing instance settings", "high")},
    {"T_AlterDatabaseSetStmt CMDTAG_ALTER_SYSTEM", "ALTER DATABASE odd", {}},
    {"T_AlterSystemStmt", "ALTER SYSTEM SET work_mem = 1", row_of("alter system", "changing instance settings", "high")},
    {"T_CreateFunctionStmt CMDTAG_CREATE_PROCEDURE", "CREATE PROCEDURE p()",
     row_of("create procedure", "procedure and view management", "critical")},
    {"T_AlterFunctionStmt CMDTAG_ALTER_PROCEDURE", "ALTER PROCEDURE p() STABLE",
     row_of("alter procedure", "procedure and view management", "critical")},
    {"T_DropStmt CMDTAG_DROP_PROCEDURE", "DROP PROCEDURE p()",
     row_of("drop procedure", "procedure and view management", "critical")},
    {"T_ViewStmt", "CREATE VIEW v AS SELECT 1", row_of("create view", "procedure and view management", "critical")},
    {"T_RenameStmt CMDTAG_ALTER_VIEW", "ALTER VIEW v RENAME TO w",
     row_of("alter view", "procedure and view management", "critical")},
    {"T_DropStmt CMDTAG_DROP_VIEW", "DROP VIEW w", row_of("drop view", "procedure and view management", "critical")},
    {"T_CreateTableAsStmt CMDTAG_CREATE_MATERIALIZED_VIEW", "CREATE MATERIALIZED VIEW m AS SELECT 1",
     row_of("create materialized view", "procedure and view management", "critical")},
    {"T_AlterTableStmt CMDTAG_ALTER_MATERIALIZED_VIEW", "ALTER MATERIALIZED VIEW m SET SCHEMA s",
     row_of("alter materialized view", "procedure and view management", "critical")},
    {"T_DropStmt CMDTAG_DROP_MATERIALIZED_VIEW", "DROP MATERIALIZED VIEW m",
     row_of("drop materialized view", "procedure and view management", "critical")},
    {"T_VariableSetStmt", "SET work_mem = 1", row_of("set param", "changing instance settings", "high")},
    {"T_VariableSetStmt CMDTAG_RESET", "RESET work_mem", {}},
    // Procedure and view tags count only at the data-definition level.
    {"T_VariableSetStmt CMDTAG_CREATE_VIEW", "SET odd", {}},
    {"T_CallStmt", "CALL p()", {}},
    {"T_TruncateStmt", "TRUNCATE t", {}},
    {"T_CreateStmt", "CREATE TABLE t ()", {}},
    {"T_IndexStmt", "CREATE INDEX i ON t (a)", {}},
    {"T_RenameStmt CMDTAG_ALTER_DATABASE", "ALTER DATABASE d RENAME TO e", {}},
    {"T_VariableShowStmt", "SHOW work_mem", {}},
    {"T_DiscardStmt", "DISCARD ALL", {}},
};

// Works byte by byte, which is enough for the ASCII texts it is given; the Unicode test spells out
// its expected text instead. The lambda takes unsigned char because tolower is undefined for
// negative values other than EOF.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The whole table runs in one session and is compared as one list. A case without an expected row
// adds nothing to the list, so a row it wrongly produced would shift the rest and fail the
// comparison.
TEST(Utility, EveryRowOfTheDecisionTable) {
  std::vector<std::string> commands;
  std::vector<Row> expected;
  for (const UtilityCase& c : kDecisionTable) {
    commands.push_back("utility " + scenario_text(c.source) + " " + c.statement);
    // The order must match essentials_of: name, type, text, importance. The importance is
    // therefore index 2 of the case but goes last here.
    if (!c.expected.empty()) expected.push_back({c.expected[0], c.expected[1], lowered(c.source), c.expected[2]});
  }
  auto result = run(session_script(commands), csv_conf());
  auto rows = action_rows(result);
  EXPECT_EQ(essentials_of(rows), expected) << result.read_file("audit.csv");
  for (const Row& row : rows) EXPECT_EQ(row[4], "postgres");
}

// Seven commands give eight rows. Setting a parameter on a database gives both a catalog row and a
// utility row, while creating or renaming a database and creating a table give only the catalog
// row. Role commands give only the utility row, since the catalog hook records nothing for roles.
TEST(Utility, CatalogStatementsAreLeftToTheObjectAccessRows) {
  auto result = run(session_script({"create table t", "create database d", "alter database d set work_mem 1",
                                    "alter database d rename to e", "create role r", "alter role r rename to s",
                                    "drop role s"}),
                    csv_conf());
  auto names = column_of(action_rows(result), 2);
  // The utility row is queued once its statement has returned, after the catalog's own rows.
  EXPECT_EQ(names, (std::vector<std::string>{"create table", "create database", "alter database", "alter database set",
                                             "alter database", "create role", "alter role rename", "drop role"}))
      << result.read_file("audit.csv");
}

TEST(Utility, EachStatementOfASourceRecordsTheWholeSource) {
  // One source is followed by two statements, and the tag belongs to the statement just before it.
  // Both rows must hold the full text, not the part that each statement came from.
  auto result = run(session_script({"utility 'GRANT r TO u; REVOKE r FROM u' T_GrantRoleStmt T_GrantRoleStmt "
                                    "CMDTAG_REVOKE_ROLE"}),
                    csv_conf());
  const std::string text = "grant r to u; revoke r from u";
  EXPECT_EQ(essentials_of(action_rows(result)),
            (std::vector<Row>{{"grant role", "access attribute management", text, "high"},
                              {"revoke role", "access attribute management", text, "high"}}));
}

// 'Ä' and 'Σ' are two bytes each; the cut counts characters.
TEST(Utility, TheTextIsCutToTheActivitySizeInCharactersThenLowercasedInFull) {
  // The prefix is 16 characters, followed by 120 two-byte letters, so both limits fall inside the
  // letters. A cut that counted bytes would keep only about half as many of them.
  std::string grant = "GRANT SELECT ON ";
  for (int i = 0; i < 60; ++i) grant += "ÄΣ";
  grant += " TO r";
  const std::string greek = "SET x = 'ΟΔΟΣ İ'";
  // The setting is changed between two server runs in one scenario, and the rows of both runs are
  // read from the same audit.csv. The Greek text has 16 characters, well under the first limit, so
  // it is only lowercased.
  auto result = run("start\nsession A\nA: utility " + scenario_text(grant) + " T_GrantStmt\n"
                    "A: utility " + scenario_text(greek) + " T_VariableSetStmt\nclose A\nstop fast\n"
                    "conf track_activity_query_size = 20\nstart\nsession B\n"
                    "B: utility " + scenario_text(grant) + " T_GrantStmt\nclose B\nstop fast\n",
                    csv_conf("track_activity_query_size = 100\n"));
  // 16 + 84 = 100 characters; the cut comes first, so the last sigma ends the text.
  std::string first = "grant select on ";
  // The 84 characters left are 42 pairs. In the first 41 the sigma is followed by a letter and
  // becomes σ; the last pair is added apart because its sigma ends the word.
  for (int i = 0; i < 41; ++i) first += "äσ";
  first += "äς";
  auto rows = action_rows(result);
  ASSERT_EQ(rows.size(), 3u) << result.read_file("audit.csv");
  EXPECT_EQ(rows[0][7], first);
  // Full mapping: a final capital sigma becomes ς, and İ becomes i with a combining dot.
  EXPECT_EQ(rows[1][7], "set x = 'οδος i\u0307'");
  // With a limit of 20 only four letters follow the prefix: the first sigma is inside the word and
  // the second ends it. Lowercasing before the cut would have left σ in both places.
  EXPECT_EQ(rows[2][7], "grant select on äσäς");
}

// Each quoted source after the CALL is run from inside it, with the statements that follow that
// source. The source with two SET statements therefore appears twice. The separate SET afterwards
// shows that the nested calls leave nothing behind that would hide or reorder the next statement.
TEST(Utility, InnerStatementsOfACallAreQueuedInTheirOrderAndTheCallItselfIsNot) {
  auto result = run(session_script({"utility 'CALL p()' T_CallStmt 'GRANT SELECT ON t TO u' T_GrantStmt "
                                    "'SET a = 1; SET b = 2' T_VariableSetStmt T_VariableSetStmt",
                                    "utility 'SET after = 1' T_VariableSetStmt"}),
                    csv_conf());
  auto texts = texts_of(result);
  EXPECT_EQ(texts, (std::vector<std::string>{"grant select on t to u", "set a = 1; set b = 2", "set a = 1; set b = 2",
                                             "set after = 1"}));
}

TEST(Utility, NothingIsQueuedForAFailingStatementOrInAnAbortedBlock) {
  // A statement marked error raises, and one marked abort returns but leaves its transaction
  // aborted; neither gives a row. The two direct hook calls run in blocks that are already
  // aborted, one by abort and one by an error, and give none either. The grant marked in_block
  // returned while its block was healthy, so its row stays although the block is rolled back
  // later.
  auto result = run(session_script({
                        "utility 'CREATE ROLE failing' T_CreateRoleStmt error",
                        "utility 'GRANT SELECT ON t TO aborting' T_GrantStmt abort",
                        "begin",
                        "utility 'GRANT SELECT ON t TO in_block' T_GrantStmt",
                        "utility 'REVOKE SELECT ON t FROM block_aborted' T_GrantStmt CMDTAG_REVOKE abort",
                        "fire ProcessUtility_hook 'SET in_aborted_block = 1' T_VariableSetStmt",
                        "rollback",
                        "begin",
                        "utility 'SET fails_in_block = 1' T_VariableSetStmt error",
                        "fire ProcessUtility_hook 'SET after_failure_in_block = 1' T_VariableSetStmt",
                        "rollback",
                        "utility 'SET recorded = 1' T_VariableSetStmt",
                        "utility 'CALL p()' T_CallStmt 'SET inner_ok = 1' T_VariableSetStmt "
                        "'SET inner_fails = 1' T_VariableSetStmt error",
                    }),
                    csv_conf());
  auto texts = texts_of(result);
  // A statement that returned is recorded at its own level, even when its caller fails later.
  EXPECT_EQ(texts, (std::vector<std::string>{"grant select on t to in_block", "set recorded = 1", "set inner_ok = 1"}))
      << result.read_file("audit.csv");
  // The statement's own error reaches the client unchanged.
  auto errors = messages_at(result, "ERROR");
  // Only the three statements marked error report one: CREATE ROLE, the SET inside the block and
  // the inner SET of the CALL. Those marked abort report nothing to the client.
  EXPECT_EQ(errors, (std::vector<std::string>{"CREATE ROLE failed as the scenario asked",
                                              "SET failed as the scenario asked", "SET failed as the scenario asked"}));
}

// The rows must still appear when another hook handles the statement, because recording depends on
// the call having returned and not on who processed it.
TEST(Utility, ThePreviousHookRunsInsteadOfTheStandardProcessing) {
  // The fixture's hook does not process the statement, so the failure asked of the standard
  // processing never happens.
  auto result = run(session_script({"utility 'GRANT SELECT ON t TO u' T_GrantStmt error",
                                    "utility 'SET a = 1; RESET b' T_VariableSetStmt T_VariableSetStmt CMDTAG_RESET"}),
                    csv_conf_after_fixture());
  EXPECT_TRUE(messages_at(result, "ERROR").empty()) << result.err;
  for (const char* call : {"('GRANT SELECT ON t TO u', read_only=0, context=0, node=133 command=160 level=1, "
                           "completion=yes)",
                           "('SET a = 1; RESET b', read_only=0, context=0, node=139 command=189 level=3, "
                           "completion=yes)",
                           "('SET a = 1; RESET b', read_only=0, context=0, node=139 command=176 level=3, "
                           "completion=yes)"}) {
    // The two statements of the second source have the same text and node and differ only in the
    // command number, 189 and 176, so each must be found once on its own.
    EXPECT_EQ(result.logged(std::string("fixture: ProcessUtility_hook") + call).size(), 1u) << call;
  }
  auto texts = texts_of(result);
  // The second source gives one row, not two, since RESET is not recorded. Its text still includes
  // the reset because the whole source is kept.
  EXPECT_EQ(texts, (std::vector<std::string>{"grant select on t to u", "set a = 1; reset b"}));
}

// Every secret below holds this marker, in any case.
bool holds_a_secret(std::string text) { return lowered(std::move(text)).find("s3cret") != std::string::npos; }

// Everything from the first occurrence of the word password, in any letter case, is replaced to
// the end of the text. The rule does not parse the statement, so harmless text after the word is
// lost as well, such as the VALID UNTIL clause or a closing parenthesis.
TEST(Utility, NoPasswordReachesTheTrail) {
  const std::vector<std::pair<std::string, std::string>> statements = {
      {"T_CreateRoleStmt", "CREATE ROLE admin WITH LOGIN PASSWORD 'S3cret-Alpha' VALID UNTIL 'infinity'"},
      {"T_AlterRoleStmt", "alter role admin password 's3cret-beta'"},
      {"T_AlterRoleStmt", "ALTER ROLE admin WITH ENCRYPTED PaSsWoRd 'S3CRET-GAMMA'"},
      {"T_CreateUserMappingStmt",
       "CREATE USER MAPPING FOR admin SERVER files OPTIONS (user 'admin', password 'S3cret-Delta')"},
      {"T_AlterUserMappingStmt", "ALTER USER MAPPING FOR admin SERVER files OPTIONS (SET PASSWORD 'S3cret-Epsilon')"},
      {"T_CreateRoleStmt", "CREATE ROLE password_keeper PASSWORD 'S3cret-Zeta'"},
      // A grant that shares its source with a role's password.
      {"T_CreateRoleStmt T_GrantRoleStmt", "CREATE ROLE eve PASSWORD 'S3cret-Eta'; GRANT readers TO eve"},
      {"T_VariableSetStmt", "SET app.password = 'S3cret-Theta'"},
  };
  std::vector<std::string> commands;
  for (const auto& [statement, source] : statements) {
    commands.push_back("utility " + scenario_text(source) + " " + statement);
  }
  // A procedure's body.
  commands.push_back("utility 'CALL rotate()' T_CallStmt " + scenario_text("ALTER ROLE app PASSWORD 'S3cret-Iota'") +
                     " T_AlterRoleStmt");
  // The lowest message level makes the worker trace the events it receives, which gives the search
  // of the server log below something to look through.
  auto result = run(session_script(commands), csv_conf("log_min_messages = debug5\n"));

  // The marker keeps its capitals, so it goes in after the lowercasing. In password_keeper the
  // word is found inside the role's name, which cuts the text there. The source with eve gives two
  // rows, one for the role and one for the grant, and both must be redacted. The last row comes
  // from the statement inside the CALL.
  const std::vector<std::string> expected = {
      "create role admin with login password <REDACTED>",
      "alter role admin password <REDACTED>",
      "alter role admin with encrypted password <REDACTED>",
      "create user mapping for admin server files options (user 'admin', password <REDACTED>",
      "alter user mapping for admin server files options (set password <REDACTED>",
      "create role password <REDACTED>",
      "create role eve password <REDACTED>",
      "create role eve password <REDACTED>",
      "set app.password <REDACTED>",
      "alter role app password <REDACTED>",
  };
  auto texts = texts_of(result);
  EXPECT_EQ(texts, expected);
  // Searches the whole file and not just the text column, so a secret that strayed into another
  // column is caught too.
  EXPECT_FALSE(holds_a_secret(result.read_file("audit.csv"))) << result.read_file("audit.csv");
  EXPECT_FALSE(holds_a_secret(result.read_file("log/server.jsonl")));
  EXPECT_FALSE(result.logged("Event received").empty());  // the worker's traces were written, without them
}

// Under the sanitizer build the leak checker runs in every server process as it exits, so an
// event text left behind by a statement's ERROR fails the test; elsewhere the check is vacuous.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kLeakCheck = "detect_leaks=1";
#else
constexpr const char* kLeakCheck = "";
#endif

TEST(Utility, AFailingStatementLeavesNothingOfItsEventBehind) {
  // Has to be set before the server starts, so that its processes inherit the variable.
  ScopedEnv leaks("ASAN_OPTIONS", kLeakCheck);
  // The 4000 extra characters make the text a large allocation of its own.
  const std::string source = "ALTER ROLE app PASSWORD 'S3cret' " + std::string(4000, 'x');
  // The three failures take different ways out: at the top level, inside a CALL and inside a
  // transaction block. The last statement shows that recording still works after them.
  auto result = run(session_script({
                        "utility " + scenario_text(source) + " T_AlterRoleStmt error",
                        "utility 'CALL p()' T_CallStmt " + scenario_text(source) + " T_AlterRoleStmt error",
                        "begin",
                        "utility " + scenario_text(source) + " T_GrantStmt error",
                        "rollback",
                        "utility 'SET kept = 1' T_VariableSetStmt",
                    }),
                    csv_conf());
  EXPECT_EQ(messages_at(result, "ERROR").size(), 3u);
  auto rows = action_rows(result);
  ASSERT_EQ(rows.size(), 1u) << result.read_file("audit.csv");
  EXPECT_EQ(rows[0][7], "set kept = 1");
  // LeakSanitizer writes its report to standard error, so its name there means that some process
  // left memory behind.
  EXPECT_EQ(result.err.find("LeakSanitizer"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace norv::audit::testing
