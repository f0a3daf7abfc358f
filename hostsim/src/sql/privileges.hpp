// Function EXECUTE privileges as the host keeps them: the owner and superusers may always call
// a function, PUBLIC may unless that was revoked, and any role it was granted to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalog_state.hpp"

namespace hostsim::sql {

// "name(type, ...)" or a name alone, which must then be unique.
struct FunctionSignature {
  std::string name;
  std::optional<std::vector<Oid>> arg_types;
};

// A role's name, or PUBLIC (every role).
struct Grantee {
  bool is_public = false;
  std::string role;
};

// GRANT or REVOKE EXECUTE (or ALL) ON FUNCTION ... TO|FROM ...
struct PrivilegeChange {
  bool grant = true;
  std::vector<FunctionSignature> functions;
  std::vector<Grantee> grantees;
};

bool is_superuser(Oid role);
bool may_execute(Oid role, const FunctionRow& function);

// ERROR 42501 "permission denied for function NAME" unless the current user may execute it.
void require_execute(Oid function);

// ERROR 42501 "must be owner of function NAME" unless the current user owns it or is a
// superuser: replacing or dropping a function is the owner's.
void require_owner(const FunctionRow& function);

// The standard processing of a GRANT or REVOKE statement: a PrivilegeChange. Only the owner
// or a superuser changes the privileges; anyone else gets the host's WARNING (when it may
// execute the function) or its ERROR.
void change_privileges(const void* privilege_change);

// Whether any function's privileges name the role (it cannot be dropped then).
bool holds_privileges(Oid role);

}  // namespace hostsim::sql
