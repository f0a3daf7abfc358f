/*
 * Connects the session loop to the SQL layer's transaction and catalog state. Login looks up the
 * role and the database in the working catalog and ends the session with FATAL when either is
 * missing. The command functions pass a command's start, normal end or failure on to the
 * transaction code, after dropping what the command left open.
 */
#include "session_seam.hpp"

#include "catalog_access.hpp"
#include "catalog_state.hpp"
#include "funcapi.hpp"
#include "host/elog.h"
#include "transaction.hpp"
#include "users.hpp"
#include "utility.hpp"

namespace hostsim::sql {
namespace {

constexpr int kInvalidAuthorization = MAKE_SQLSTATE('2', '8', '0', '0', '0');
constexpr int kInvalidCatalogName = MAKE_SQLSTATE('3', 'D', '0', '0', '0');

// Ends the session as the host does when the login names something that does not exist.
void refuse_login(int sqlstate, const char* what, const char* name) {
  if (errstart(FATAL, nullptr)) {
    errcode(sqlstate);
    errmsg("%s \"%s\" does not exist", what, name);
    errfinish(__FILE_NAME__, __LINE__, nullptr);
  }
}

}  // namespace

void login(const char* role_name, const char* database_name) {
  catalog_transaction_begin();
  const char* role_text = role_name != nullptr ? role_name : "";
  const auto role = find_by_name(working_catalog().roles, role_text);
  // FATAL does not return, so the dereferences below see only a role and a database that were
  // found.
  if (!role) refuse_login(kInvalidAuthorization, "role", role_text);
  const char* database = database_name != nullptr ? database_name : "postgres";
  const auto db = find_by_name(working_catalog().databases, database);
  if (!db) refuse_login(kInvalidCatalogName, "database", database);
  set_session_user(*role);
  set_current_database(*db);
}

void command_begin() { transaction_command_begin(); }

void command_end() {
  // Goes first because the next call may commit the transaction.
  close_command_relations();
  transaction_command_end();
}

void command_failed() {
  forget_running_statements();
  forget_command_relations();
  forget_multi_calls();
  transaction_command_failed();
}

}  // namespace hostsim::sql
