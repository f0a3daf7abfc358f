#include "announce.hpp"
#include "functions_ddl.hpp"

#include "catalog_state.hpp"
#include "ddl.hpp"
#include "elog/raise.hpp"
#include "function_call.hpp"
#include "host/catalog.h"
#include "host/elog.h"
#include "host/hooks.h"
#include "host/memory.h"
#include "host/session.h"
#include "privileges.hpp"
#include "utility.hpp"

namespace hostsim::sql {
namespace {

constexpr int kUndefinedFunction = MAKE_SQLSTATE('4', '2', '8', '8', '3');

// Types are ignored: declaring f(text) replaces an existing f(int4), while f(int4, int4) becomes a
// row of its own.
std::optional<Oid> same_declaration(const FunctionRow& fn) {
  for (const auto& [oid, existing] : working_catalog().functions) {
    if (existing.name == fn.name && existing.arg_types.size() == fn.arg_types.size()) return oid;
  }
  return std::nullopt;
}

Statement script_statement(const ScriptStatement& parsed) {
  Statement statement;
  if (const auto* fn = std::get_if<FunctionRow>(&parsed)) {
    statement = *make_statement(T_CreateFunctionStmt, fn->procedure ? CMDTAG_CREATE_PROCEDURE : CMDTAG_CREATE_FUNCTION);
    statement.effect = install_function;
    statement.effect_arg = fn;
  } else {
    const auto& change = std::get<PrivilegeChange>(parsed);
    statement = *make_statement(T_GrantStmt, change.grant ? CMDTAG_GRANT : CMDTAG_REVOKE);
    statement.effect = change_privileges;
    statement.effect_arg = &change;
  }
  return statement;
}

}  // namespace

Statement* script_statement_list(const std::vector<ScriptStatement>& parsed) {
  auto* statements = static_cast<Statement*>(palloc0(sizeof(Statement) * (parsed.size() + 1)));
  for (size_t i = 0; i < parsed.size(); ++i) statements[i] = script_statement(parsed[i]);
  return statements;
}

void install_function(const void* arg) {
  const FunctionRow& declared = *static_cast<const FunctionRow*>(arg);
  const std::optional<Oid> replaced = same_declaration(declared);
  if (replaced) require_owner(working_catalog().functions.at(*replaced));
  const Oid oid = replaced ? *replaced : new_object_id();
  FunctionRow row = declared;
  row.owner = GetUserId();
  if (replaced) {
    // A replaced function keeps its owner and who may execute it.
    const FunctionRow& old = working_catalog().functions.at(oid);
    row.owner = old.owner;
    row.public_execute = old.public_execute;
    row.execute_grantees = old.execute_grantees;
  }
  // The row must be stored before function_address, which reads the module and symbol from the
  // catalog.
  working_catalog().functions[oid] = std::move(row);
  function_address(oid);
  if (replaced) {
    announce_alter(ProcedureRelationId, oid);
  } else {
    announce_create(ProcedureRelationId, oid);
  }
  if (FunctionCreate_hook != nullptr) FunctionCreate_hook(current_statement_source());
}

void drop_function(const void* arg) {
  const char* name = static_cast<const Words*>(arg)->items[0];
  const auto oid = find_by_name(working_catalog().functions, name);
  if (!oid) raise_error(kUndefinedFunction, "function %s does not exist", name);
  require_owner(working_catalog().functions.at(*oid));
  // Announced while the row still exists, so an access hook can look the function up by its Oid.
  announce_drop(ProcedureRelationId, *oid);
  working_catalog().functions.erase(*oid);
  if (FunctionDrop_hook != nullptr) FunctionDrop_hook(current_statement_source());
}

}  // namespace hostsim::sql
