/*
 * Checks the event choice through tables of rows, each giving a level, a node tag, a command tag
 * and the expected outcome. All three tests pass their rows to expect_rows, which calls
 * choose_event and, where a choice is expected, builds the event around a fixed text to compare it
 * whole. The first test covers the rules one by one, the second their order and their limits, and
 * the third the log levels at which they must stay silent.
 */
#include "norv/audit/capture/utility_choice.hpp"

#include <gtest/gtest.h>

#include "host/utility.h"

namespace norv::audit::process_utility {
namespace {

namespace ev = events;

// One input to choose_event with its expected outcome. The tags are plain integers, as in the
// function under test.
struct Row {
  int level;
  int node;
  int tag;
  // Empty means that no rule may match.
  std::optional<ev::EventKind> kind;  // built around the text "t"
  // Rows that leave this out still check it: they require the choice not to ask for redaction.
  bool redacted = false;
};

// The ASSERT returns from this helper at the first row whose presence or absence of a choice is
// wrong, so later rows are then not checked; a wrong event or flag lets the loop go on.
void expect_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // Names the row in any failure message, since all rows fail at the same source lines.
    SCOPED_TRACE(testing::Message() << "level " << row.level << ", node " << row.node << ", tag " << row.tag);
    std::optional<Choice> choice = choose_event(row.level, row.node, row.tag);
    ASSERT_EQ(choice.has_value(), row.kind.has_value());
    if (!choice) continue;
    // Choice holds a function, which says little when compared, so the event it builds is compared
    // instead: this covers the kind, the variant and the text passed through.
    EXPECT_EQ(choice->make("t"), *row.kind);
    EXPECT_EQ(choice->redacted, row.redacted);
  }
}

// The 26 rules take 28 matching rows here, because the role drop and role rename rules accept two
// command tags each. A new rule needs its own row, as nothing here reads the rule table itself.
// The last row is a statement that no rule takes.
TEST(UtilityChoice, EveryRowOfTheDecisionTable) {
  const int other = T_CreateStmt;
  expect_rows({
      {LOGSTMT_DDL, T_CreateRoleStmt, CMDTAG_CREATE_ROLE, ev::RoleEvent{ev::role::Create{"t"}}, true},
      {LOGSTMT_DDL, T_AlterRoleStmt, CMDTAG_ALTER_ROLE, ev::RoleEvent{ev::role::Alter{"t"}}, true},
      {LOGSTMT_DDL, T_AlterRoleSetStmt, CMDTAG_ALTER_ROLE, ev::RoleEvent{ev::role::AlterSet{"t"}}},
      {LOGSTMT_DDL, T_DropRoleStmt, CMDTAG_DROP_ROLE, ev::RoleEvent{ev::role::Drop{"t"}}},
      {LOGSTMT_DDL, T_DropStmt, CMDTAG_ALTER_ROLE, ev::RoleEvent{ev::role::Drop{"t"}}},
      {LOGSTMT_DDL, T_DropStmt, CMDTAG_DROP_ROLE, ev::RoleEvent{ev::role::Drop{"t"}}},
      {LOGSTMT_DDL, T_RenameStmt, CMDTAG_ALTER_ROLE, ev::RoleEvent{ev::role::Rename{"t"}}},
      {LOGSTMT_DDL, T_RenameStmt, CMDTAG_DROP_ROLE, ev::RoleEvent{ev::role::Rename{"t"}}},
      {LOGSTMT_DDL, T_AlterDefaultPrivilegesStmt, CMDTAG_ALTER_DEFAULT_PRIVILEGES,
       ev::RoleEvent{ev::role::AlterDefaultPrivileges{"t"}}},
      {LOGSTMT_DDL, T_GrantStmt, CMDTAG_GRANT, ev::GrantEvent{ev::grant::Grant{"t"}}},
      {LOGSTMT_DDL, T_GrantStmt, CMDTAG_REVOKE, ev::GrantEvent{ev::grant::Revoke{"t"}}},
      {LOGSTMT_DDL, T_GrantRoleStmt, CMDTAG_GRANT_ROLE, ev::GrantEvent{ev::grant::GrantRole{"t"}}},
      {LOGSTMT_DDL, T_GrantRoleStmt, CMDTAG_REVOKE_ROLE, ev::GrantEvent{ev::grant::RevokeRole{"t"}}},
      {LOGSTMT_DDL, T_CreateUserMappingStmt, CMDTAG_CREATE_USER_MAPPING,
       ev::GrantEvent{ev::grant::CreateUserMapping{"t"}}, true},
      {LOGSTMT_DDL, T_AlterUserMappingStmt, CMDTAG_ALTER_USER_MAPPING, ev::GrantEvent{ev::grant::AlterUserMapping{"t"}},
       true},
      {LOGSTMT_DDL, T_DropUserMappingStmt, CMDTAG_DROP_USER_MAPPING, ev::GrantEvent{ev::grant::DropUserMapping{"t"}}},
      {LOGSTMT_DDL, T_AlterDatabaseSetStmt, CMDTAG_ALTER_DATABASE, ev::ConfigEvent{ev::config::AlterDatabaseSet{"t"}}},
      {LOGSTMT_DDL, T_AlterSystemStmt, CMDTAG_ALTER_SYSTEM, ev::ConfigEvent{ev::config::AlterSystem{"t"}}},
      {LOGSTMT_DDL, T_CreateFunctionStmt, CMDTAG_CREATE_PROCEDURE,
       ev::ProcedureViewEvent{ev::procedure_view::CreateProcedure{"t"}}},
      {LOGSTMT_DDL, T_AlterFunctionStmt, CMDTAG_ALTER_PROCEDURE,
       ev::ProcedureViewEvent{ev::procedure_view::AlterProcedure{"t"}}},
      {LOGSTMT_DDL, T_DropStmt, CMDTAG_DROP_PROCEDURE, ev::ProcedureViewEvent{ev::procedure_view::DropProcedure{"t"}}},
      {LOGSTMT_DDL, T_ViewStmt, CMDTAG_CREATE_VIEW, ev::ProcedureViewEvent{ev::procedure_view::CreateView{"t"}}},
      {LOGSTMT_DDL, T_AlterTableStmt, CMDTAG_ALTER_VIEW, ev::ProcedureViewEvent{ev::procedure_view::AlterView{"t"}}},
      {LOGSTMT_DDL, T_DropStmt, CMDTAG_DROP_VIEW, ev::ProcedureViewEvent{ev::procedure_view::DropView{"t"}}},
      {LOGSTMT_DDL, T_CreateTableAsStmt, CMDTAG_CREATE_MATERIALIZED_VIEW,
       ev::ProcedureViewEvent{ev::procedure_view::CreateMaterialView{"t"}}},
      {LOGSTMT_DDL, T_AlterTableStmt, CMDTAG_ALTER_MATERIALIZED_VIEW,
       ev::ProcedureViewEvent{ev::procedure_view::AlterMaterialView{"t"}}},
      {LOGSTMT_DDL, T_DropStmt, CMDTAG_DROP_MATERIALIZED_VIEW,
       ev::ProcedureViewEvent{ev::procedure_view::DropMaterialView{"t"}}},
      {LOGSTMT_ALL, T_VariableSetStmt, CMDTAG_SET, ev::ConfigEvent{ev::config::Set{"t"}}},
      {LOGSTMT_DDL, other, CMDTAG_CREATE_TABLE, std::nullopt},
  });
}

// These rows depend on the order of the rules or on a tag that a rule refuses. T_DropRoleStmt with
// CMDTAG_DROP_PROCEDURE fits both the role rule and the procedure rule, and the role rule wins by
// standing first. T_GrantRoleStmt with the same tag is refused by both of its own rules and so
// falls through to the procedure rule.
TEST(UtilityChoice, EarlierRowsWinAndOthersFallThrough) {
  expect_rows({
      // A rename or drop with any other tag is taken by the procedure and view rows.
      {LOGSTMT_DDL, T_RenameStmt, CMDTAG_ALTER_VIEW, ev::ProcedureViewEvent{ev::procedure_view::AlterView{"t"}}},
      {LOGSTMT_DDL, T_RenameStmt, CMDTAG_ALTER_PROCEDURE,
       ev::ProcedureViewEvent{ev::procedure_view::AlterProcedure{"t"}}},
      {LOGSTMT_DDL, T_RenameStmt, CMDTAG_ALTER_TABLE, std::nullopt},
      {LOGSTMT_DDL, T_RenameStmt, CMDTAG_ALTER_DATABASE, std::nullopt},
      {LOGSTMT_DDL, T_DropStmt, CMDTAG_DROP_TABLE, std::nullopt},
      // Role statements are taken whatever their command tag.
      {LOGSTMT_DDL, T_CreateRoleStmt, CMDTAG_CREATE_VIEW, ev::RoleEvent{ev::role::Create{"t"}}, true},
      // Grants and settings need their own tags.
      {LOGSTMT_DDL, T_GrantStmt, CMDTAG_GRANT_ROLE, std::nullopt},
      {LOGSTMT_DDL, T_GrantRoleStmt, CMDTAG_GRANT, std::nullopt},
      {LOGSTMT_DDL, T_AlterDatabaseSetStmt, CMDTAG_ALTER_ROLE, std::nullopt},
      {LOGSTMT_ALL, T_VariableSetStmt, CMDTAG_RESET, std::nullopt},
      // Node tag 136 and command tag 136 are unrelated codes.
      {LOGSTMT_DDL, T_GrantRoleStmt, CMDTAG_DROP_PROCEDURE,
       ev::ProcedureViewEvent{ev::procedure_view::DropProcedure{"t"}}},
      {LOGSTMT_DDL, T_DropRoleStmt, CMDTAG_DROP_PROCEDURE, ev::RoleEvent{ev::role::Drop{"t"}}},
  });
}

// Levels are matched exactly, so even LOGSTMT_ALL must not bring in the rules written for
// LOGSTMT_DDL. The loops give 3 levels times 4 statements, 12 rows, and the SET statement adds 3
// more.
TEST(UtilityChoice, OnlyTheSetRowAppliesOutsideTheDefinitionLevel) {
  std::vector<Row> rows;
  for (int level : {LOGSTMT_NONE, LOGSTMT_MOD, LOGSTMT_ALL}) {
    for (auto [node, tag] : {std::pair{T_CreateRoleStmt, CMDTAG_CREATE_ROLE}, {T_GrantStmt, CMDTAG_GRANT},
                             {T_ViewStmt, CMDTAG_CREATE_VIEW}, {T_AlterSystemStmt, CMDTAG_ALTER_SYSTEM}}) {
      rows.push_back({level, node, tag, std::nullopt});
    }
  }
  // LOGSTMT_ALL is left out here because it is the one level at which SET gives an event.
  for (int level : {LOGSTMT_NONE, LOGSTMT_DDL, LOGSTMT_MOD}) rows.push_back({level, T_VariableSetStmt, CMDTAG_SET, std::nullopt});
  expect_rows(rows);
}

}  // namespace
}  // namespace norv::audit::process_utility
