// What the backend's session loop calls on the SQL side: login, and the edges of every session
// command, so that the transaction state, the catalog snapshots and the command's SQL state
// follow the commands.
#pragma once

namespace hostsim::sql {

// After authentication succeeded, before the first command: makes the role the session user and
// the current user, and the database the session's one (NULL: "postgres"). Raises FATAL
// "role \"R\" does not exist" or "database \"D\" does not exist" as the host does.
void login(const char* role_name, const char* database_name);

// Before every session command runs (the catalog snapshot becomes the state the command starts
// from) and after it returned normally (an implicit transaction commits).
void command_begin();
void command_end();

// After an ERROR ended a session command, before its per-command context is reset: the
// transaction is aborted (an explicit block stays aborted until ROLLBACK) and the command's
// open relations, scans and set-returning calls are forgotten.
void command_failed();

}  // namespace hostsim::sql
