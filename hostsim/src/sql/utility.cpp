#include "utility.hpp"

#include <cstdio>
#include <cstring>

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
  // The two arrays run in parallel, and only entries below depth are valid.
  const Statement* statements[kMaxNesting];
  const char* sources[kMaxNesting];
  int depth = 0;
};

Running& running() {
  static Running r;
  return r;
}

// Compares addresses without reading the node, so a node of any origin may be passed; one that is
// not being processed gives null.
const Statement* running_statement(const Node* node) {
  for (int i = running().depth - 1; i >= 0; --i) {
    if (reinterpret_cast<const Node*>(running().statements[i]) == node) return running().statements[i];
  }
  return nullptr;
}

// Turns effect_arg back into the function pointer that make_statement stored in it, so the
// argument must be a function taking and returning nothing.
void run_effect(const void* arg) { reinterpret_cast<void (*)()>(const_cast<void*>(arg))(); }

// Each statement's place in a multi-statement source, as the host's parser gives it: from just
// after the previous semicolon, up to (not including) its own; the last one without a
// semicolon runs to the end (length 0). When the text does not split into as many statements,
// the places are unknown.
void assign_locations(const StatementGroup& group) {
  if (group.source == nullptr) return;
  constexpr int kMaxPlaces = 256;
  int starts[kMaxPlaces];
  int lengths[kMaxPlaces];
  int count = 0;
  int start = 0;
  bool quoted = false;
  const int size = static_cast<int>(std::strlen(group.source));
  // Runs one step past the last character, so that the terminating NUL closes a last statement
  // without a semicolon. For "a; b" the places are 0 with length 1, and 2 with length 0.
  for (int i = 0; i <= size && count < kMaxPlaces; ++i) {
    const char c = group.source[i];
    // A doubled quote inside a literal toggles twice and leaves the state as it was, so semicolons
    // in the literal still do not split.
    if (c == '\'') quoted = !quoted;
    if (i < size && (quoted || c != ';')) continue;
    const bool blank = std::strspn(group.source + start, " \t\n\r") >= static_cast<size_t>(i - start);
    if (i == size && blank && count > 0) break;  // after a final semicolon
    starts[count] = start;
    lengths[count++] = i == size ? 0 : i - start;
    start = i + 1;
  }
  const bool split = count == group.count;
  for (int i = 0; i < group.count; ++i) {
    // A single statement whose text splits into several pieces keeps the place it already has,
    // which is 0 and 0 from make_statement.
    if (!split && group.count == 1) break;  // the whole text
    group.statements[i].location = split ? starts[i] : -1;
    group.statements[i].length = split ? lengths[i] : 0;
  }
}

bool ends_transaction_block(const Statement* statement) {
  return statement->type == T_TransactionStmt &&
         (statement->command_tag == CMDTAG_COMMIT || statement->command_tag == CMDTAG_ROLLBACK);
}

}  // namespace

Statement* make_statement(NodeTag type, CommandTag command_tag) {
  // Zeroed memory already means Outcome::Succeed, no effect, no body and a place covering the
  // whole text.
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

void process_utility(Statement* statement, const char* source, ProcessUtilityContext context, bool with_completion) {
  // Checked before the push, so the arrays are never written past their end: 64 nested statements
  // fit and the next one raises.
  if (running().depth == kMaxNesting) raise_error(0, "utility statements nested too deeply");
  auto* planned = static_cast<PlannedStmt*>(palloc0(sizeof(PlannedStmt)));
  planned->type = T_PlannedStmt;
  planned->commandType = kCmdUtility;
  planned->canSetTag = true;
  planned->utilityStmt = reinterpret_cast<Node*>(statement);
  planned->stmt_location = statement->location;
  planned->stmt_len = statement->length;
  auto* completion = with_completion ? static_cast<QueryCompletion*>(palloc0(sizeof(QueryCompletion))) : nullptr;
  // Pushed before the hook runs, because CreateCommandTag and current_statement_source answer from
  // this stack when a hook or effect calls them.
  running().statements[running().depth] = statement;
  running().sources[running().depth++] = source;
  if (ProcessUtility_hook != nullptr) {
    ProcessUtility_hook(planned, source, false, context, nullptr, nullptr, &client_destination, completion);
  } else {
    standard_ProcessUtility(planned, source, false, context, nullptr, nullptr, &client_destination, completion);
  }
  // Reached only on a normal return.
  --running().depth;
}

void run_top_level(const StatementGroup& group) {
  assign_locations(group);
  for (int i = 0; i < group.count; ++i) {
    Statement* statement = &group.statements[i];
    // Asked anew for each statement, since an earlier one in the same group may have left the
    // transaction aborted.
    if (!ends_transaction_block(statement)) refuse_in_aborted_block();
    process_utility(statement, group.source, PROCESS_UTILITY_TOPLEVEL);
  }
}

namespace {

// A procedure's body runs as the statements of an SQL function: no completion record, and a
// CALL in it may manage transactions.
void run_procedure_body(const Statement& call) {
  for (int g = 0; g < call.body_count; ++g) run_as_query(call.body[g]);
}

}  // namespace

void run_as_query(const StatementGroup& group) {
  assign_locations(group);
  for (int i = 0; i < group.count; ++i) {
    Statement* statement = &group.statements[i];
    process_utility(statement, group.source,
                    statement->type == T_CallStmt ? PROCESS_UTILITY_QUERY_NONATOMIC : PROCESS_UTILITY_QUERY, false);
  }
}

// Must be called while a statement is being processed, as from its effect: at depth 0 there is no
// parent entry to read. The source is fetched before process_utility pushes the subcommand, so it
// is still the parent's.
void run_subcommand(Statement* statement, void (*effect)(const void* arg), const void* arg) {
  const Statement* parent = running().statements[running().depth - 1];
  statement->effect = effect;
  statement->effect_arg = arg;
  statement->location = parent->location;
  statement->length = parent->length;
  process_utility(statement, current_statement_source(), PROCESS_UTILITY_SUBCOMMAND, false);
}

const char* current_statement_source() {
  return running().depth == 0 ? nullptr : running().sources[running().depth - 1];
}

// Resetting the depth is enough, because readers look only at entries below it.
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
      // Copied into a local buffer so that the temporary string is gone before raise_error leaves
      // the function; longer tags are cut to 63 characters.
      std::snprintf(tag, sizeof tag, "%s", command_tag_text(statement->command_tag).c_str());
      hostsim::raise_error(0, "%s failed as the scenario asked", tag);
    }
    case Outcome::LeaveAborted:
      // Returns normally without running the effect or the body, so the caller sees no error and
      // process_utility still pops its entry.
      abort_transaction_without_error();
      return;
    case Outcome::Succeed:
      break;
  }
  // Read before the effect runs, because a COMMIT's effect changes the transaction state that this
  // test depends on.
  const bool commit_of_aborted_block = statement->type == T_TransactionStmt &&
                                       statement->command_tag == CMDTAG_COMMIT && IsAbortedTransactionBlockState();
  if (statement->effect != nullptr) statement->effect(statement->effect_arg);
  run_procedure_body(*statement);
  // The standard processing names only what differs from the statement's tag; the caller
  // sets the rest.
  if (qc != nullptr && commit_of_aborted_block) qc->commandTag = CMDTAG_ROLLBACK;
}

// A running statement's own tag comes first because one node type can serve several commands:
// T_GrantRoleStmt made with CMDTAG_REVOKE_ROLE reports the revoke. Other nodes get the default of
// their type.
CommandTag CreateCommandTag(Node* parsetree) {
  using namespace hostsim;
  using namespace hostsim::sql;
  if (const Statement* statement = running_statement(parsetree)) return statement->command_tag;
  const auto info = node_tag_info(nodeTag(parsetree));
  return info ? info->default_command : CMDTAG_UNKNOWN;
}

LogStmtLevel GetCommandLogLevel(Node* parsetree) {
  const auto info = hostsim::sql::node_tag_info(nodeTag(parsetree));
  // A node type without an entry falls into the broadest logging class.
  return info ? info->level : LOGSTMT_ALL;
}

}
