// Session commands of utility statements given by their tags, and of transaction control:
//   utility 'grant a to b; revoke a from b' T_GrantRoleStmt CMDTAG_GRANT_ROLE T_GrantRoleStmt CMDTAG_REVOKE_ROLE
//   utility 'create role r' T_CreateRoleStmt error
//   utility 'call p()' T_CallStmt 'grant select on t to u' T_GrantStmt CMDTAG_GRANT
//   begin | commit | rollback
#include "host/memory.h"
#include "session/commands.hpp"
#include "statement_tags.hpp"
#include "utility.hpp"

namespace hostsim::sql {
namespace {

constexpr std::string_view kUtilityUsage =
    "utility SOURCE NODE_TAG [COMMAND_TAG] [error|abort] [NODE_TAG ...] "
    "(after T_CallStmt: the procedure's statements, each group a SOURCE and its tags)";

StatementGroup* parse_groups(const Args& args, size_t& pos, int& count);

// One source text and its statements, from args[pos] on.
void parse_group(const Args& args, size_t& pos, StatementGroup& group) {
  if (!args[pos].quoted && !args[pos].is_null && node_tag_by_name(args[pos].text)) usage_error(kUtilityUsage);
  group.source = args[pos++].c_str();
  group.statements = static_cast<Statement*>(palloc0(sizeof(Statement) * (args.size() - pos + 1)));
  while (pos < args.size() && !args[pos].quoted) {
    const auto node = node_tag_by_name(args[pos].text);
    if (!node) break;
    ++pos;
    CommandTag command = node->default_command;
    if (pos < args.size() && !args[pos].quoted) {
      if (const auto tag = command_tag_by_name(args[pos].text)) {
        command = *tag;
        ++pos;
      }
    }
    Statement* statement = make_statement(node->tag, command);
    if (pos < args.size() && args[pos].is_word("error")) {
      statement->outcome = Outcome::RaiseError;
      ++pos;
    } else if (pos < args.size() && args[pos].is_word("abort")) {
      statement->outcome = Outcome::LeaveAborted;
      ++pos;
    }
    if (node->tag == T_CallStmt && pos < args.size()) statement->body = parse_groups(args, pos, statement->body_count);
    group.statements[group.count++] = *statement;
  }
  if (group.count == 0) usage_error(kUtilityUsage);
}

StatementGroup* parse_groups(const Args& args, size_t& pos, int& count) {
  auto* groups = static_cast<StatementGroup*>(palloc0(sizeof(StatementGroup) * (args.size() - pos)));
  count = 0;
  while (pos < args.size()) parse_group(args, pos, groups[count++]);
  return groups;
}

void run_utility(const Args& args) {
  if (args.size() < 2) usage_error(kUtilityUsage);
  size_t pos = 0;
  StatementGroup group{};
  parse_group(args, pos, group);
  if (pos != args.size()) usage_error(kUtilityUsage);
  run_top_level(group);
}

void run_transaction_statement(const char* source, CommandTag tag, const Args& args) {
  expect_arg_count(args, 0, 0, source);
  run_top_level({source, make_statement(T_TransactionStmt, tag), 1});
}

const SessionCommand kCommands[] = {
    {"utility", run_utility, kUtilityUsage},
    {"begin", [](const Args& a) { run_transaction_statement("begin", CMDTAG_BEGIN, a); }, "begin"},
    {"commit", [](const Args& a) { run_transaction_statement("commit", CMDTAG_COMMIT, a); }, "commit"},
    {"rollback", [](const Args& a) { run_transaction_statement("rollback", CMDTAG_ROLLBACK, a); }, "rollback"},
};

const bool registered = (register_session_commands(kCommands), true);

}  // namespace
}  // namespace hostsim::sql
