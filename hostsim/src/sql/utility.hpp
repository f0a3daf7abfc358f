// Utility statements as the host builds and runs them: the parse node the hooks see (its tag
// first), what the standard processor does with it, and the run through ProcessUtility_hook.
#pragma once

#include "host/utility.h"

namespace hostsim::sql {

// What standard_ProcessUtility does with a statement, as the scenario chose it.
enum class Outcome { Succeed, RaiseError, LeaveAborted };

struct Statement;

// The statements that one source text holds; a CALL's body is a list of such groups.
struct StatementGroup {
  const char* source;
  Statement* statements;
  int count;
};

// The host's parse node of a utility statement. Hooks read only its first field.
struct Statement {
  NodeTag type;
  CommandTag command_tag;
  Outcome outcome;
  // The statement's own work in the standard processor, if any.
  void (*effect)(const void* arg);
  const void* effect_arg;
  // The statements a procedure runs, for a CALL.
  const StatementGroup* body;
  int body_count;
  // Where the statement is in its source text (stmt_location, stmt_len): 0 and 0 for the
  // whole text, a length of 0 for the rest of it, -1 for unknown.
  int location;
  int length;
};

// A palloc'd statement; BEGIN, COMMIT and ROLLBACK come with their effect on the transaction.
Statement* make_statement(NodeTag type, CommandTag command_tag);

// Runs the statement through ProcessUtility_hook, or standard_ProcessUtility when none is set.
// Without a completion record the hooks get NULL for it, as for statements of SQL functions.
void process_utility(Statement* statement, const char* source, ProcessUtilityContext context,
                     bool with_completion = true);

// A session command's statements, each at the top level with its own place in the source:
// refused inside an aborted block unless they end it.
void run_top_level(const StatementGroup& group);

// A statement the standard processing of the current one runs as part of it (the index of a
// primary key in CREATE TABLE): the same source and place, no completion record.
void run_subcommand(Statement* statement, void (*effect)(const void* arg), const void* arg);

// Statements that the standard processing of the current one runs as the statements of an SQL
// function (an extension's script): PROCESS_UTILITY_QUERY, no completion record.
void run_as_query(const StatementGroup& group);

// The source text of the innermost statement being processed, for its effect.
const char* current_statement_source();

// After an ERROR: no statement is running any more.
void forget_running_statements();

}  // namespace hostsim::sql
