#include "statement_tags.hpp"

#include <array>

namespace hostsim::sql {
namespace {

struct CommandTagName {
  std::string_view name;
  CommandTag tag;
};

#define NODE(name, command, level) NodeTagInfo{#name, name, command, level}
constexpr std::array kNodeTags{
    NODE(T_GrantStmt, CMDTAG_GRANT, LOGSTMT_DDL),
    NODE(T_GrantRoleStmt, CMDTAG_GRANT_ROLE, LOGSTMT_DDL),
    NODE(T_AlterDefaultPrivilegesStmt, CMDTAG_ALTER_DEFAULT_PRIVILEGES, LOGSTMT_DDL),
    NODE(T_VariableSetStmt, CMDTAG_SET, LOGSTMT_ALL),
    NODE(T_VariableShowStmt, CMDTAG_SHOW, LOGSTMT_ALL),
    NODE(T_CreateStmt, CMDTAG_CREATE_TABLE, LOGSTMT_DDL),
    NODE(T_CreateUserMappingStmt, CMDTAG_CREATE_USER_MAPPING, LOGSTMT_DDL),
    NODE(T_AlterUserMappingStmt, CMDTAG_ALTER_USER_MAPPING, LOGSTMT_DDL),
    NODE(T_DropUserMappingStmt, CMDTAG_DROP_USER_MAPPING, LOGSTMT_DDL),
    NODE(T_CreateRoleStmt, CMDTAG_CREATE_ROLE, LOGSTMT_DDL),
    NODE(T_AlterRoleStmt, CMDTAG_ALTER_ROLE, LOGSTMT_DDL),
    NODE(T_AlterRoleSetStmt, CMDTAG_ALTER_ROLE, LOGSTMT_DDL),
    NODE(T_DropRoleStmt, CMDTAG_DROP_ROLE, LOGSTMT_DDL),
    NODE(T_DropStmt, CMDTAG_DROP_TABLE, LOGSTMT_DDL),
    NODE(T_TruncateStmt, CMDTAG_TRUNCATE_TABLE, LOGSTMT_MOD),
    NODE(T_CreateFunctionStmt, CMDTAG_CREATE_FUNCTION, LOGSTMT_DDL),
    NODE(T_CreateExtensionStmt, CMDTAG_CREATE_EXTENSION, LOGSTMT_DDL),
    NODE(T_AlterFunctionStmt, CMDTAG_ALTER_FUNCTION, LOGSTMT_DDL),
    NODE(T_RenameStmt, CMDTAG_ALTER_TABLE, LOGSTMT_DDL),
    NODE(T_TransactionStmt, CMDTAG_BEGIN, LOGSTMT_ALL),
    NODE(T_ViewStmt, CMDTAG_CREATE_VIEW, LOGSTMT_DDL),
    NODE(T_CreatedbStmt, CMDTAG_CREATE_DATABASE, LOGSTMT_DDL),
    NODE(T_DropdbStmt, CMDTAG_DROP_DATABASE, LOGSTMT_DDL),
    NODE(T_IndexStmt, CMDTAG_CREATE_INDEX, LOGSTMT_DDL),
    NODE(T_AlterDatabaseStmt, CMDTAG_ALTER_DATABASE, LOGSTMT_DDL),
    NODE(T_AlterDatabaseSetStmt, CMDTAG_ALTER_DATABASE, LOGSTMT_DDL),
    NODE(T_AlterSystemStmt, CMDTAG_ALTER_SYSTEM, LOGSTMT_DDL),
    NODE(T_CallStmt, CMDTAG_CALL, LOGSTMT_ALL),
    NODE(T_CreateTableAsStmt, CMDTAG_CREATE_TABLE_AS, LOGSTMT_DDL),
    NODE(T_AlterTableStmt, CMDTAG_ALTER_TABLE, LOGSTMT_DDL),
    NODE(T_DiscardStmt, CMDTAG_DISCARD_ALL, LOGSTMT_ALL),
    NODE(T_CreateSchemaStmt, CMDTAG_CREATE_SCHEMA, LOGSTMT_DDL),
};
#undef NODE

#define TAG(name) CommandTagName{#name, name}
constexpr std::array kCommandTags{
    TAG(CMDTAG_UNKNOWN),
    TAG(CMDTAG_ALTER_DATABASE),
    TAG(CMDTAG_ALTER_DEFAULT_PRIVILEGES),
    TAG(CMDTAG_ALTER_FUNCTION),
    TAG(CMDTAG_ALTER_INDEX),
    TAG(CMDTAG_ALTER_MATERIALIZED_VIEW),
    TAG(CMDTAG_ALTER_PROCEDURE),
    TAG(CMDTAG_ALTER_ROLE),
    TAG(CMDTAG_ALTER_SYSTEM),
    TAG(CMDTAG_ALTER_TABLE),
    TAG(CMDTAG_ALTER_USER_MAPPING),
    TAG(CMDTAG_ALTER_VIEW),
    TAG(CMDTAG_BEGIN),
    TAG(CMDTAG_CALL),
    TAG(CMDTAG_COMMIT),
    TAG(CMDTAG_CREATE_DATABASE),
    TAG(CMDTAG_CREATE_EXTENSION),
    TAG(CMDTAG_CREATE_FUNCTION),
    TAG(CMDTAG_CREATE_INDEX),
    TAG(CMDTAG_CREATE_MATERIALIZED_VIEW),
    TAG(CMDTAG_CREATE_PROCEDURE),
    TAG(CMDTAG_CREATE_ROLE),
    TAG(CMDTAG_CREATE_SCHEMA),
    TAG(CMDTAG_CREATE_TABLE),
    TAG(CMDTAG_CREATE_TABLE_AS),
    TAG(CMDTAG_CREATE_USER_MAPPING),
    TAG(CMDTAG_CREATE_VIEW),
    TAG(CMDTAG_DISCARD_ALL),
    TAG(CMDTAG_DROP_DATABASE),
    TAG(CMDTAG_DROP_FUNCTION),
    TAG(CMDTAG_DROP_INDEX),
    TAG(CMDTAG_DROP_MATERIALIZED_VIEW),
    TAG(CMDTAG_DROP_PROCEDURE),
    TAG(CMDTAG_DROP_ROLE),
    TAG(CMDTAG_DROP_SCHEMA),
    TAG(CMDTAG_DROP_TABLE),
    TAG(CMDTAG_DROP_USER_MAPPING),
    TAG(CMDTAG_DROP_VIEW),
    TAG(CMDTAG_GRANT),
    TAG(CMDTAG_GRANT_ROLE),
    TAG(CMDTAG_RESET),
    TAG(CMDTAG_REVOKE),
    TAG(CMDTAG_REVOKE_ROLE),
    TAG(CMDTAG_ROLLBACK),
    TAG(CMDTAG_SET),
    TAG(CMDTAG_SHOW),
    TAG(CMDTAG_TRUNCATE_TABLE),
};
#undef TAG

}  // namespace

// The match is exact, including case and the T_ prefix. The name in the result views a string
// literal, so it stays valid for the whole run.
std::optional<NodeTagInfo> node_tag_by_name(std::string_view name) {
  for (const auto& info : kNodeTags) {
    if (info.name == name) return info;
  }
  return std::nullopt;
}

std::optional<NodeTagInfo> node_tag_info(NodeTag tag) {
  for (const auto& info : kNodeTags) {
    if (info.tag == tag) return info;
  }
  return std::nullopt;
}

// Takes the enumerator's full spelling, not the display text: "CMDTAG_CREATE_ROLE" is found and
// "CREATE ROLE" is not.
std::optional<CommandTag> command_tag_by_name(std::string_view name) {
  for (const auto& entry : kCommandTags) {
    if (entry.name == name) return entry.tag;
  }
  return std::nullopt;
}

std::string command_tag_text(CommandTag tag) {
  for (const auto& entry : kCommandTags) {
    if (entry.tag != tag) continue;
    // Cuts through the first underscore only, then turns the others into spaces:
    // CMDTAG_CREATE_TABLE_AS becomes CREATE_TABLE_AS and then "CREATE TABLE AS".
    std::string text(entry.name.substr(entry.name.find('_') + 1));
    for (char& c : text) {
      if (c == '_') c = ' ';
    }
    return text;
  }
  return "???";
}

}  // namespace hostsim::sql
