#include "utility.hpp"

#include <cstdio>

#include "elog/raise.hpp"
#include "host/elog.h"
#include "host/hooks.h"
#include "host/memory.h"
#include "statement_tags.hpp"
#include "transaction.hpp"

struct DestReceiver {
  int kind;
};

namespace hostsim::sql {
namespace {

constexpr int kCmdUtility = 5;
constexpr int kMaxNesting = 64;

DestReceiver client_destination{0};

// The host's statements being processed, innermost last, so that their command tags can be
// told from their nodes.
struct Running {
  const Statement* statements[kMaxNesting];
  const char* sources[kMaxNesting];
  int depth = 0;
};

Running& running() {
  static Running r;
  return r;
}

const Statement* running_statement(const Node* node) {
  for (int i = running().depth - 1; i >= 0; --i) {
    if (reinterpret_cast<const Node*>(running().statements[i]) == node) return running().statements[i];
  }
  return nullptr;
}

void run_effect(const void* arg) { reinterpret_cast<void (*)()>(const_cast<void*>(arg))(); }

bool ends_transaction_block(const Statement* statement) {
  return statement->type == T_TransactionStmt &&
         (statement->command_tag == CMDTAG_COMMIT || statement->command_tag == CMDTAG_ROLLBACK);
}

}  // namespace

Statement* make_statement(NodeTag type, CommandTag command_tag) {
  auto* statement = static_cast<Statement*>(palloc0(sizeof(Statement)));
  statement->type = type;
  statement->command_tag = command_tag;
  if (type == T_TransactionStmt) {
    void (*action)() = command_tag == CMDTAG_BEGIN      ? begin_block
                       : command_tag == CMDTAG_COMMIT   ? commit_block
                       : command_tag == CMDTAG_ROLLBACK ? rollback_block
                                                        : nullptr;
    if (action != nullptr) {
      statement->effect = run_effect;
      statement->effect_arg = reinterpret_cast<const void*>(action);
    }
  }
  return statement;
}

void process_utility(Statement* statement, const char* source, ProcessUtilityContext context) {
  if (running().depth == kMaxNesting) raise_error(0, "utility statements nested too deeply");
  auto* planned = static_cast<PlannedStmt*>(palloc0(sizeof(PlannedStmt)));
  planned->type = T_PlannedStmt;
  planned->commandType = kCmdUtility;
  planned->canSetTag = true;
  planned->utilityStmt = reinterpret_cast<Node*>(statement);
  auto* completion = static_cast<QueryCompletion*>(palloc0(sizeof(QueryCompletion)));
  running().statements[running().depth] = statement;
  running().sources[running().depth++] = source;
  if (ProcessUtility_hook != nullptr) {
    ProcessUtility_hook(planned, source, false, context, nullptr, nullptr, &client_destination, completion);
  } else {
    standard_ProcessUtility(planned, source, false, context, nullptr, nullptr, &client_destination, completion);
  }
  --running().depth;
}

void run_top_level(const StatementGroup& group) {
  for (int i = 0; i < group.count; ++i) {
    Statement* statement = &group.statements[i];
    if (!ends_transaction_block(statement)) refuse_in_aborted_block();
    process_utility(statement, group.source,
                    group.count == 1 ? PROCESS_UTILITY_TOPLEVEL : PROCESS_UTILITY_QUERY);
  }
}

const char* current_statement_source() {
  return running().depth == 0 ? nullptr : running().sources[running().depth - 1];
}

void forget_running_statements() { running().depth = 0; }

}  // namespace hostsim::sql

extern "C" {

void standard_ProcessUtility(PlannedStmt* pstmt, const char* /*queryString*/, bool /*readOnlyTree*/,
                             ProcessUtilityContext /*context*/, ParamListInfo /*params*/,
                             QueryEnvironment* /*queryEnv*/, DestReceiver* /*dest*/, QueryCompletion* qc) {
  using namespace hostsim;
  using namespace hostsim::sql;
  const Statement* statement = running_statement(pstmt->utilityStmt);
  if (statement == nullptr) return;  // a node the host did not make: nothing to do
  switch (statement->outcome) {
    case Outcome::RaiseError: {
      char tag[64];
      std::snprintf(tag, sizeof tag, "%s", command_tag_text(statement->command_tag).c_str());
      hostsim::raise_error(0, "%s failed as the scenario asked", tag);
    }
    case Outcome::LeaveAborted:
      abort_transaction_without_error();
      return;
    case Outcome::Succeed:
      break;
  }
  if (statement->effect != nullptr) statement->effect(statement->effect_arg);
  for (int g = 0; g < statement->body_count; ++g) {
    const StatementGroup& group = statement->body[g];
    for (int i = 0; i < group.count; ++i) process_utility(&group.statements[i], group.source, PROCESS_UTILITY_QUERY);
  }
  if (qc != nullptr) qc->commandTag = statement->command_tag;
}

CommandTag CreateCommandTag(Node* parsetree) {
  using namespace hostsim;
  using namespace hostsim::sql;
  if (const Statement* statement = running_statement(parsetree)) return statement->command_tag;
  const auto info = node_tag_info(nodeTag(parsetree));
  return info ? info->default_command : CMDTAG_UNKNOWN;
}

LogStmtLevel GetCommandLogLevel(Node* parsetree) {
  const auto info = hostsim::sql::node_tag_info(nodeTag(parsetree));
  return info ? info->level : LOGSTMT_ALL;
}

}
