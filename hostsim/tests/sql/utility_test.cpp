/*
 * Installs a recording hook in ProcessUtility_hook, runs session commands and checks what the hook
 * was given. Each statement adds an entry to the shared list before it is passed on, to the next
 * hook or to standard_ProcessUtility, and the entry is completed when control returns. Nested
 * statements come through the same hook, so the list is in order of entry, outer statement first.
 * The fixture empties the list and sets the hook before each test, and removes the hook
 * afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/hooks.h"
#include "host/utility.h"
#include "sql/statement_tags.hpp"
#include "sql_session.hpp"

namespace hostsim::sql {
namespace {

using testing::run;

// One pass of a statement through a hook. The members up to has_completion are taken before the
// statement runs; the last two are filled in afterwards and keep their defaults if an ERROR skips
// that step.
struct Seen {
  std::string hook;
  NodeTag node;
  CommandTag command;
  LogStmtLevel level;
  std::string source;
  ProcessUtilityContext context;
  bool aborted_before;
  int location;
  int length;
  bool has_completion;
  bool aborted_after = false;
  CommandTag completed = CMDTAG_UNKNOWN;
};

std::vector<Seen> seen;
// The hook that second_hook passes statements on to; while it is null they go straight to the
// standard processing.
ProcessUtility_hook_type previous_hook = nullptr;

// Records the statement the way an extension's hook classifies it, then runs it on.
void recording_hook(const char* name, PlannedStmt* pstmt, const char* source, bool read_only,
                    ProcessUtilityContext context, ParamListInfo params, QueryEnvironment* env, DestReceiver* dest,
                    QueryCompletion* qc, ProcessUtility_hook_type next) {
  // The position is kept instead of a reference, because nested statements may append to the list
  // during the call, which can move its elements and changes which one is last.
  const size_t at = seen.size();
  seen.push_back({name, nodeTag(pstmt->utilityStmt), CreateCommandTag(pstmt->utilityStmt),
                  GetCommandLogLevel(pstmt->utilityStmt), source ? source : "(null)", context,
                  IsAbortedTransactionBlockState(), pstmt->stmt_location, pstmt->stmt_len, qc != nullptr});
  if (next != nullptr) {
    next(pstmt, source, read_only, context, params, env, dest, qc);
  } else {
    standard_ProcessUtility(pstmt, source, read_only, context, params, env, dest, qc);
  }
  // Reached only when the call returns normally; an ERROR jumps past it.
  seen[at].aborted_after = IsAbortedTransactionBlockState();
  if (qc != nullptr) seen[at].completed = qc->commandTag;
}

// Ends the chain: with no next hook the statement goes to the standard processing.
void first_hook(PlannedStmt* p, const char* s, bool r, ProcessUtilityContext c, ParamListInfo pa, QueryEnvironment* e,
                DestReceiver* d, QueryCompletion* q) {
  recording_hook("first", p, s, r, c, pa, e, d, q, nullptr);
}

void second_hook(PlannedStmt* p, const char* s, bool r, ProcessUtilityContext c, ParamListInfo pa,
                 QueryEnvironment* e, DestReceiver* d, QueryCompletion* q) {
  recording_hook("second", p, s, r, c, pa, e, d, q, previous_hook);
}

class UtilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logging in comes before the hook is set, so nothing the login does can be recorded.
    testing::init_session();
    seen.clear();
    ProcessUtility_hook = first_hook;
  }
  void TearDown() override { ProcessUtility_hook = nullptr; }
};

TEST_F(UtilityTest, StatementsOfOneSourceShareItRunAtTheTopLevelAndKeepTheirTagsAndPlaces) {
  // The first argument is the source text; each node name after it makes one statement, and a
  // command tag may follow to replace the node's default.
  ASSERT_FALSE(run("utility 'GRANT r TO u; REVOKE r FROM u' T_GrantRoleStmt CMDTAG_GRANT_ROLE T_GrantRoleStmt "
                   "CMDTAG_REVOKE_ROLE"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].command, CMDTAG_GRANT_ROLE);
  EXPECT_EQ(seen[1].command, CMDTAG_REVOKE_ROLE);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.node, T_GrantRoleStmt);
    EXPECT_EQ(s.level, LOGSTMT_DDL);
    EXPECT_EQ(s.source, "GRANT r TO u; REVOKE r FROM u");
    EXPECT_EQ(s.context, PROCESS_UTILITY_TOPLEVEL);
    EXPECT_TRUE(s.has_completion);
    // The standard processing leaves the tag to its caller.
    EXPECT_EQ(s.completed, CMDTAG_UNKNOWN);
  }
  // "GRANT r TO u" fills offsets 0 to 11, so its length is 12 and the semicolon sits at 12. The
  // second statement starts right behind it at 13, leading blank included, and length 0 means it
  // runs to the end of the source.
  EXPECT_EQ(std::pair(seen[0].location, seen[0].length), std::pair(0, 12));
  EXPECT_EQ(std::pair(seen[1].location, seen[1].length), std::pair(13, 0));
}

TEST_F(UtilityTest, PlacesInTheSourceFollowItsSemicolons) {
  struct Case {
    const char* source;
    int statements;
    std::vector<std::pair<int, int>> places;
  };
  // In the third source the quoted semicolon does not split, so the first statement is 11 long and
  // the next starts at 12. A blank after the last semicolon adds no statement. Three nodes for two
  // pieces of text cannot be matched, so each gets location -1; a single node for two pieces gets
  // 0 and 0, the whole source.
  const Case cases[] = {
      {"set a = 1", 1, {{0, 0}}},
      {"set a = 1;", 1, {{0, 9}}},
      {"set a = ';'; set b = 2;", 2, {{0, 11}, {12, 10}}},
      {"set a = 1; set b = 2; ", 2, {{0, 9}, {10, 10}}},
      {"set a = 1; set b = 2", 3, {{-1, 0}, {-1, 0}, {-1, 0}}},
      {"set a = 1; set b = 2", 1, {{0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::string line = "utility '";
    // The source travels inside a quoted argument, so its own quotes need a backslash for
    // parse_args.
    for (const char* p = c.source; *p != '\0'; ++p) line += *p == '\'' ? std::string("\\'") : std::string(1, *p);
    line += "'";
    for (int i = 0; i < c.statements; ++i) line += " T_VariableSetStmt";
    seen.clear();
    ASSERT_FALSE(run(line));
    ASSERT_EQ(seen.size(), c.places.size());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(std::pair(seen[i].location, seen[i].length), c.places[i]);
  }
}

TEST_F(UtilityTest, PrimaryKeyReentersTheHookAsASubcommandWithoutACompletionRecord) {
  // One command gives two entries: the table itself, then the index behind its primary key, which
  // is sent through the hook again.
  ASSERT_FALSE(run("create table keyed column id int primary key"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].node, T_CreateStmt);
  EXPECT_EQ(seen[0].context, PROCESS_UTILITY_TOPLEVEL);
  EXPECT_TRUE(seen[0].has_completion);
  EXPECT_EQ(seen[1].node, T_IndexStmt);
  EXPECT_EQ(seen[1].command, CMDTAG_CREATE_INDEX);
  EXPECT_EQ(seen[1].context, PROCESS_UTILITY_SUBCOMMAND);
  EXPECT_FALSE(seen[1].has_completion);
  // The subcommand has no text of its own and carries that of the command that caused it.
  EXPECT_EQ(seen[1].source, "create table keyed column id int primary key");
}

TEST_F(UtilityTest, ClassificationUsesTheHostsNumbering) {
  struct Case {
    const char* node;
    NodeTag tag;
    CommandTag default_command;
    LogStmtLevel level;
  };
  // The node numbers are written out so that a renumbered constant fails here even though its name
  // still resolves. No command tag is given in these runs, so the default for the node is what
  // gets checked: a plain T_DropStmt, for example, counts as DROP TABLE.
  const Case cases[] = {
      {"T_CreateRoleStmt", 171, CMDTAG_CREATE_ROLE, LOGSTMT_DDL},
      {"T_AlterRoleStmt", 172, CMDTAG_ALTER_ROLE, LOGSTMT_DDL},
      {"T_AlterRoleSetStmt", 173, CMDTAG_ALTER_ROLE, LOGSTMT_DDL},
      {"T_DropRoleStmt", 174, CMDTAG_DROP_ROLE, LOGSTMT_DDL},
      {"T_DropStmt", 183, CMDTAG_DROP_TABLE, LOGSTMT_DDL},
      {"T_RenameStmt", 201, CMDTAG_ALTER_TABLE, LOGSTMT_DDL},
      {"T_AlterDefaultPrivilegesStmt", 137, CMDTAG_ALTER_DEFAULT_PRIVILEGES, LOGSTMT_DDL},
      {"T_GrantStmt", 133, CMDTAG_GRANT, LOGSTMT_DDL},
      {"T_GrantRoleStmt", 136, CMDTAG_GRANT_ROLE, LOGSTMT_DDL},
      {"T_CreateUserMappingStmt", 160, CMDTAG_CREATE_USER_MAPPING, LOGSTMT_DDL},
      {"T_AlterUserMappingStmt", 161, CMDTAG_ALTER_USER_MAPPING, LOGSTMT_DDL},
      {"T_DropUserMappingStmt", 162, CMDTAG_DROP_USER_MAPPING, LOGSTMT_DDL},
      {"T_AlterDatabaseSetStmt", 221, CMDTAG_ALTER_DATABASE, LOGSTMT_DDL},
      {"T_AlterSystemStmt", 223, CMDTAG_ALTER_SYSTEM, LOGSTMT_DDL},
      {"T_ViewStmt", 206, CMDTAG_CREATE_VIEW, LOGSTMT_DDL},
      {"T_CreateFunctionStmt", 190, CMDTAG_CREATE_FUNCTION, LOGSTMT_DDL},
      {"T_VariableSetStmt", 139, CMDTAG_SET, LOGSTMT_ALL},
      {"T_VariableShowStmt", 140, CMDTAG_SHOW, LOGSTMT_ALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    ASSERT_FALSE(run(std::string("utility 'statement' ") + c.node));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].node, c.tag);
    EXPECT_EQ(seen[0].command, c.default_command);
    EXPECT_EQ(seen[0].level, c.level);
    EXPECT_EQ(seen[0].context, PROCESS_UTILITY_TOPLEVEL);
    seen.clear();
  }
  // Here a tag is given explicitly and must win over the node's default, which is why one
  // T_DropStmt can carry all of them, even CMDTAG_SET.
  const std::pair<const char*, int> command_tags[] = {
      {"CMDTAG_ALTER_ROLE", 25},       {"CMDTAG_DROP_ROLE", 138},
      {"CMDTAG_GRANT", 160},           {"CMDTAG_REVOKE", 177},
      {"CMDTAG_GRANT_ROLE", 161},      {"CMDTAG_REVOKE_ROLE", 178},
      {"CMDTAG_ALTER_DATABASE", 7},    {"CMDTAG_ALTER_SYSTEM", 33},
      {"CMDTAG_CREATE_PROCEDURE", 83}, {"CMDTAG_ALTER_PROCEDURE", 23},
      {"CMDTAG_DROP_PROCEDURE", 136},  {"CMDTAG_CREATE_VIEW", 104},
      {"CMDTAG_ALTER_VIEW", 44},       {"CMDTAG_DROP_VIEW", 156},
      {"CMDTAG_CREATE_MATERIALIZED_VIEW", 78}, {"CMDTAG_ALTER_MATERIALIZED_VIEW", 18},
      {"CMDTAG_DROP_MATERIALIZED_VIEW", 130},  {"CMDTAG_SET", 189},
  };
  for (const auto& [name, code] : command_tags) {
    ASSERT_FALSE(run(std::string("utility 'statement' T_DropStmt ") + name));
    // Entries pile up in this loop, so the newest one is the one to check.
    EXPECT_EQ(seen.back().command, code) << name;
  }
  EXPECT_EQ(command_tag_text(CMDTAG_CREATE_MATERIALIZED_VIEW), "CREATE MATERIALIZED VIEW");
}

TEST_F(UtilityTest, ErrorOutcomeLeavesTheHookWithoutReturning) {
  const auto error = run("utility 'create role r' T_CreateRoleStmt error");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "CREATE ROLE failed as the scenario asked");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].aborted_after);  // never recorded: the hook did not get control back
}

TEST_F(UtilityTest, AbortOutcomeReturnsWithTheTransactionAborted) {
  // Unlike the error outcome, abort raises nothing: run() reports no ERROR and the hook gets
  // control back, but finds the transaction aborted.
  ASSERT_FALSE(run("utility 'grant x to y' T_GrantStmt abort"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].aborted_before);
  EXPECT_TRUE(seen[0].aborted_after);
  EXPECT_FALSE(IsAbortedTransactionBlockState());  // the command's own transaction ended with it
}

TEST_F(UtilityTest, FailedCommandAbortsTheBlockUntilRollback) {
  ASSERT_FALSE(run("begin"));
  EXPECT_FALSE(IsAbortedTransactionBlockState());
  // The ERROR ends the command but not the block, which stays open in the aborted state until it
  // is rolled back.
  ASSERT_TRUE(run("utility 'set x = 1' T_VariableSetStmt error"));
  EXPECT_TRUE(IsAbortedTransactionBlockState());
  // Emptied here so that the empty list below proves the refused statement never got as far as the
  // hook.
  seen.clear();
  const auto refused = run("utility 'grant a to b' T_GrantStmt");
  ASSERT_TRUE(refused);
  // 25P02 is the SQLSTATE for a statement sent inside a failed transaction.
  EXPECT_EQ(refused->sqlstate, "25P02");
  EXPECT_TRUE(seen.empty());
  ASSERT_FALSE(run("rollback"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].command, CMDTAG_ROLLBACK);
  // ROLLBACK is let through in an aborted block. The hook sees the aborted state on entry and
  // finds it cleared when the call returns.
  EXPECT_TRUE(seen[0].aborted_before);
  EXPECT_FALSE(seen[0].aborted_after);
}

TEST_F(UtilityTest, CommitOfAnAbortedBlockRollsBack) {
  ASSERT_FALSE(run("begin"));
  ASSERT_FALSE(run("create role committed_never"));
  ASSERT_FALSE(run("utility 'grant a to b' T_GrantStmt abort"));
  seen.clear();
  ASSERT_FALSE(run("commit"));
  EXPECT_FALSE(IsAbortedTransactionBlockState());
  ASSERT_EQ(seen.size(), 1u);
  // The statement was COMMIT, but the completion record names what really happened, so a hook must
  // read the tag after the call to know the outcome.
  EXPECT_EQ(seen[0].completed, CMDTAG_ROLLBACK);
  ProcessUtility_hook = nullptr;
  // An ERROR is expected: the role was created inside the block and vanished with it.
  EXPECT_TRUE(run("drop role committed_never"));
}

TEST_F(UtilityTest, PreviousHookAndStandardProcessorAreBothReached) {
  // The chain is now second_hook, first_hook, standard processing. Both hooks record the same
  // statement, the outer one first.
  previous_hook = first_hook;
  ProcessUtility_hook = second_hook;
  ASSERT_FALSE(run("set role postgres"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].hook, "second");
  EXPECT_EQ(seen[1].hook, "first");
  EXPECT_EQ(seen[1].source, "set role postgres");
}

TEST_F(UtilityTest, ProcedureRunsNestedStatementsThroughTheHookAsAnSqlFunctionDoes) {
  // After the outer CALL, each quoted text with its node is one statement run from inside the
  // procedure, with its own source.
  ASSERT_FALSE(run("utility 'call p()' T_CallStmt 'grant select on t to u' T_GrantStmt 'set a = 1' T_VariableSetStmt "
                   "'call q()' T_CallStmt 'set b = 2' T_VariableSetStmt"));
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].node, T_CallStmt);
  EXPECT_EQ(seen[0].context, PROCESS_UTILITY_TOPLEVEL);
  EXPECT_TRUE(seen[0].has_completion);
  EXPECT_EQ(seen[1].source, "grant select on t to u");
  EXPECT_EQ(seen[1].context, PROCESS_UTILITY_QUERY);
  EXPECT_EQ(seen[2].command, CMDTAG_SET);
  EXPECT_EQ(seen[3].node, T_CallStmt);
  // A nested CALL gets the non-atomic context, in which transaction control is possible; the
  // ordinary statements around it get the plain query context.
  EXPECT_EQ(seen[3].context, PROCESS_UTILITY_QUERY_NONATOMIC);
  EXPECT_EQ(seen[4].source, "set b = 2");
  EXPECT_EQ(seen[4].context, PROCESS_UTILITY_QUERY);
  // Only the outermost statement has a completion record, so a hook has to allow for a null one.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_FALSE(seen[i].has_completion) << i;
}

}  // namespace
}  // namespace hostsim::sql
