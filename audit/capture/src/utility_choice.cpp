/*
 * Maps a utility statement, given by log level, parse node tag and command tag, to the audit event
 * that stands for it. The cases sit in one ordered constant table; choose_event walks it from the
 * top and returns the Choice of the first rule that matches. A Choice pairs a function that builds
 * the event around a text with a flag for redaction, so the caller supplies the text afterwards
 * and no event is built here during the lookup.
 */
#include "norv/audit/capture/utility_choice.hpp"

#include <array>

#include "host/utility.h"

namespace norv::audit::process_utility {
namespace {

namespace ev = events;

// Wildcard for a rule's node or its first tag. In the second tag slot it only marks the slot as
// unused.
constexpr int kAny = -1;

// Each instantiation is a plain function with the same signature, so one table can hold builders
// for different event types. The text is moved into the variant, which is then wrapped in its
// kind.
template <class Kind, class Variant>
ev::EventKind make(std::string text) {
  return Kind{Variant{std::move(text)}};
}

struct Rule {
  int level;
  int node;
  std::array<int, 2> tags;  // kAny, or one or two command tags
  Choice choice;

  // The level is compared for equality, not as a threshold. Only tags[0] can make the tag wild:
  // tag(CMDTAG_GRANT) holds {CMDTAG_GRANT, -1}, so CMDTAG_REVOKE fails all three tag comparisons.
  bool matches(int log_level, int node_tag, int command_tag) const {
    return level == log_level && (node == kAny || node == node_tag) &&
           (tags[0] == kAny || tags[0] == command_tag || tags[1] == command_tag);
  }
};

constexpr std::array<int, 2> any_tag{kAny, kAny};
constexpr std::array<int, 2> tag(int a, int b = kAny) { return {a, b}; }

// Order matters: a drop or rename of a role is taken before the procedure and view rules,
// which take every other data-definition statement by its command tag.
const Rule kRules[] = {
    {LOGSTMT_DDL, T_CreateRoleStmt, any_tag, {make<ev::RoleEvent, ev::role::Create>, true}},
    {LOGSTMT_DDL, T_AlterRoleStmt, any_tag, {make<ev::RoleEvent, ev::role::Alter>, true}},
    {LOGSTMT_DDL, T_AlterRoleSetStmt, any_tag, {make<ev::RoleEvent, ev::role::AlterSet>, false}},
    {LOGSTMT_DDL, T_DropRoleStmt, any_tag, {make<ev::RoleEvent, ev::role::Drop>, false}},
    {LOGSTMT_DDL, T_DropStmt, tag(CMDTAG_ALTER_ROLE, CMDTAG_DROP_ROLE), {make<ev::RoleEvent, ev::role::Drop>, false}},
    {LOGSTMT_DDL, T_RenameStmt, tag(CMDTAG_ALTER_ROLE, CMDTAG_DROP_ROLE), {make<ev::RoleEvent, ev::role::Rename>, false}},
    {LOGSTMT_DDL, T_AlterDefaultPrivilegesStmt, any_tag, {make<ev::RoleEvent, ev::role::AlterDefaultPrivileges>, false}},
    {LOGSTMT_DDL, T_GrantStmt, tag(CMDTAG_GRANT), {make<ev::GrantEvent, ev::grant::Grant>, false}},
    {LOGSTMT_DDL, T_GrantStmt, tag(CMDTAG_REVOKE), {make<ev::GrantEvent, ev::grant::Revoke>, false}},
    {LOGSTMT_DDL, T_GrantRoleStmt, tag(CMDTAG_GRANT_ROLE), {make<ev::GrantEvent, ev::grant::GrantRole>, false}},
    {LOGSTMT_DDL, T_GrantRoleStmt, tag(CMDTAG_REVOKE_ROLE), {make<ev::GrantEvent, ev::grant::RevokeRole>, false}},
    {LOGSTMT_DDL, T_CreateUserMappingStmt, any_tag, {make<ev::GrantEvent, ev::grant::CreateUserMapping>, true}},
    {LOGSTMT_DDL, T_AlterUserMappingStmt, any_tag, {make<ev::GrantEvent, ev::grant::AlterUserMapping>, true}},
    {LOGSTMT_DDL, T_DropUserMappingStmt, any_tag, {make<ev::GrantEvent, ev::grant::DropUserMapping>, false}},
    {LOGSTMT_DDL, T_AlterDatabaseSetStmt, tag(CMDTAG_ALTER_DATABASE), {make<ev::ConfigEvent, ev::config::AlterDatabaseSet>, false}},
    {LOGSTMT_DDL, T_AlterSystemStmt, tag(CMDTAG_ALTER_SYSTEM), {make<ev::ConfigEvent, ev::config::AlterSystem>, false}},
    {LOGSTMT_DDL, kAny, tag(CMDTAG_CREATE_PROCEDURE), {make<ev::ProcedureViewEvent, ev::procedure_view::CreateProcedure>, false}},
    {LOGSTMT_DDL, kAny, tag(CMDTAG_ALTER_PROCEDURE), {make<ev::ProcedureViewEvent, ev::procedure_view::AlterProcedure>, false}},
    {LOGSTMT_DDL, kAny, tag(CMDTAG_DROP_PROCEDURE), {make<ev::ProcedureViewEvent, ev::procedure_view::DropProcedure>, false}},
    {LOGSTMT_DDL, kAny, tag(CMDTAG_CREATE_VIEW), {make<ev::ProcedureViewEvent, ev::procedure_view::CreateView>, false}},
    {LOGSTMT_DDL, kAny, tag(CMDTAG_ALTER_VIEW), {make<ev::ProcedureViewEvent, ev::procedure_view::AlterView>, false}},
    {LOGSTMT_DDL, kAny, tag(CMDTAG_DROP_VIEW), {make<ev::ProcedureViewEvent, ev::procedure_view::DropView>, false}},
    {LOGSTMT_DDL, kAny, tag(CMDTAG_CREATE_MATERIALIZED_VIEW), {make<ev::ProcedureViewEvent, ev::procedure_view::CreateMaterialView>, false}},
    {LOGSTMT_DDL, kAny, tag(CMDTAG_ALTER_MATERIALIZED_VIEW), {make<ev::ProcedureViewEvent, ev::procedure_view::AlterMaterialView>, false}},
    {LOGSTMT_DDL, kAny, tag(CMDTAG_DROP_MATERIALIZED_VIEW), {make<ev::ProcedureViewEvent, ev::procedure_view::DropMaterialView>, false}},
    {LOGSTMT_ALL, T_VariableSetStmt, tag(CMDTAG_SET), {make<ev::ConfigEvent, ev::config::Set>, false}},
};

}  // namespace

// A specific rule has to stand above any wildcard rule it overlaps, since the scan stops at the
// first match. T_DropStmt with CMDTAG_DROP_VIEW passes the role drop rule, whose tags differ, and
// ends at the view rule that accepts any node; with CMDTAG_DROP_TABLE nothing matches and the
// result is empty.
std::optional<Choice> choose_event(int log_level, std::int32_t node_tag, int command_tag) {
  for (const Rule& rule : kRules) {
    if (rule.matches(log_level, node_tag, command_tag)) return rule.choice;
  }
  return std::nullopt;
}

}  // namespace norv::audit::process_utility
