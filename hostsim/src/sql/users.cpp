/*
 * Holds one process-wide record of the session's identities and answers the host's user lookups
 * from it. The acting user is not stored but worked out at each call: the innermost definer wins,
 * then the chosen role, then the session user. Transaction code saves the chosen role at the start
 * and puts it back on abort.
 */
#include "users.hpp"

#include <cstring>
#include <vector>

#include "catalog_state.hpp"
#include "host/elog.h"
#include "host/memory.h"
#include "host/session.h"
#include "elog/raise.hpp"

namespace hostsim::sql {
namespace {

constexpr int kUndefinedObject = MAKE_SQLSTATE('4', '2', '7', '0', '4');

struct Users {
  Oid session_user = InvalidOid;
  Oid database = InvalidOid;
  Oid current_role = InvalidOid;  // InvalidOid: none chosen, the session user acts
  Oid role_at_transaction_start = InvalidOid;
  std::vector<Oid> definers;
};

Users& users() {
  static Users u;
  return u;
}

}  // namespace

void set_session_user(Oid role) {
  // A new session user starts with no role chosen, or the previous role would still hide it in
  // GetUserId.
  users().session_user = role;
  users().current_role = InvalidOid;
}

Oid session_user() { return users().session_user; }
void set_current_database(Oid database) { users().database = database; }
Oid current_database() { return users().database; }

void set_current_role(Oid role) { users().current_role = role; }
void push_definer(Oid owner) { users().definers.push_back(owner); }
// Needs a matching push_definer before it, since pop_back on an empty vector is undefined; after
// forget_definers nothing is left to pop.
void pop_definer() { users().definers.pop_back(); }
void remember_role_at_transaction_start() { users().role_at_transaction_start = users().current_role; }
void restore_role_after_abort() { users().current_role = users().role_at_transaction_start; }
void forget_definers() { users().definers.clear(); }

}  // namespace hostsim::sql

extern "C" {

Oid GetUserId(void) {
  const auto& u = hostsim::sql::users();
  if (!u.definers.empty()) return u.definers.back();
  return u.current_role != InvalidOid ? u.current_role : u.session_user;
}

char* GetUserNameFromId(Oid roleid, bool noerr) {
  using namespace hostsim;
  using namespace hostsim::sql;
  const auto& roles = working_catalog().roles;
  const auto it = roles.find(roleid);
  if (it == roles.end()) {
    if (noerr) return nullptr;
    raise_error(kUndefinedObject, "invalid role OID: %u", roleid);
  }
  // The caller gets its own palloc'd copy, terminator included, so it does not point into the
  // catalog's string.
  auto* name = static_cast<char*>(palloc(it->second.name.size() + 1));
  std::memcpy(name, it->second.name.c_str(), it->second.name.size() + 1);
  return name;
}

}
