// The session's users: the session user from login, the role SET ROLE chose, and the owners of
// the security-definer functions being called, innermost last.
#pragma once

#include "host/base.h"

namespace hostsim::sql {

void set_session_user(Oid role);
Oid session_user();
void set_current_database(Oid database);
Oid current_database();
// SET ROLE (the role's id) and RESET ROLE (InvalidOid).
void set_current_role(Oid role);

// Around a security-definer call.
void push_definer(Oid owner);
void pop_definer();

// The SET ROLE state at a transaction's start, which an abort goes back to; and forgetting the
// definer calls that an ERROR left.
void remember_role_at_transaction_start();
void restore_role_after_abort();
void forget_definers();

}  // namespace hostsim::sql
