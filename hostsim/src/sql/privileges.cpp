/*
 * Decides who may execute or change a function, and carries out GRANT and REVOKE of execute. The
 * rights live in each function's row as an owner, a flag for PUBLIC and a set of role ids, and
 * superusers pass every check. change_privileges turns names into ids first and then edits the
 * rows, while require_execute and require_owner raise an ERROR when the current user falls short.
 */
#include "privileges.hpp"

#include <algorithm>
#include <cstring>

#include "elog/raise.hpp"
#include "host/elog.h"
#include "host/memory.h"
#include "host/session.h"
#include "types.hpp"

namespace hostsim::sql {
namespace {

constexpr int kInsufficientPrivilege = MAKE_SQLSTATE('4', '2', '5', '0', '1');
constexpr int kUndefinedFunction = MAKE_SQLSTATE('4', '2', '8', '8', '3');
constexpr int kAmbiguousFunction = MAKE_SQLSTATE('4', '2', '7', '2', '5');
constexpr int kUndefinedObject = MAKE_SQLSTATE('4', '2', '7', '0', '4');

// palloc'd, so that nothing is left to free when the ERROR that shows it jumps away.
const char* signature_text(const FunctionSignature& signature) {
  // Needs a signature with argument types; resolve_function calls it only in the branch where they
  // are given.
  std::string text = signature.name + "(";
  for (size_t i = 0; i < signature.arg_types->size(); ++i) {
    if (i > 0) text += ", ";
    text += type_by_oid((*signature.arg_types)[i]).name;
  }
  text += ")";
  auto* copy = static_cast<char*>(palloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Without types the name alone must be unique. With f(int4) and f(int4, int4) declared, "f"
// matches twice and is ambiguous, while "f(int4)" compares the whole type list and matches once.
Oid resolve_function(const FunctionSignature& signature) {
  Oid found = InvalidOid;
  int matches = 0;
  for (const auto& [oid, fn] : working_catalog().functions) {
    if (fn.name == signature.name && (!signature.arg_types || fn.arg_types == *signature.arg_types)) {
      if (matches++ == 0) found = oid;
    }
  }
  if (signature.arg_types) {
    if (matches == 0) raise_error(kUndefinedFunction, "function %s does not exist", signature_text(signature));
  } else if (matches == 0) {
    raise_error(kUndefinedFunction, "could not find a function named \"%s\"", signature.name.c_str());
  } else if (matches > 1) {
    raise_error(kAmbiguousFunction, "function name \"%s\" is not unique", signature.name.c_str());
  }
  return found;
}

[[noreturn]] void permission_denied(const FunctionRow& fn) {
  raise_error(kInsufficientPrivilege, "permission denied for function %s", fn.name.c_str());
}

// The role's id, or InvalidOid for PUBLIC.
Oid resolve_grantee(const Grantee& grantee) {
  if (grantee.is_public) return InvalidOid;
  const auto oid = find_by_name(working_catalog().roles, grantee.role);
  if (!oid) raise_error(kUndefinedObject, "role \"%s\" does not exist", grantee.role.c_str());
  return *oid;
}

void apply(bool grant, Oid grantee, FunctionRow& fn) {
  // InvalidOid stands for PUBLIC here, as resolve_grantee returns it. PUBLIC and the roles are
  // stored apart, so revoking from a role does not stop it from executing a function that PUBLIC
  // may execute. Repeating a grant or a revoke changes nothing.
  if (grantee == InvalidOid) {
    fn.public_execute = grant;
  } else if (grant) {
    fn.execute_grantees.insert(grantee);
  } else {
    fn.execute_grantees.erase(grantee);
  }
}

}  // namespace

bool is_superuser(Oid role) {
  const auto& roles = working_catalog().roles;
  const auto it = roles.find(role);
  // A role id without a catalog row counts as no superuser.
  return it != roles.end() && it->second.superuser;
}

namespace {

// Superusers act as the owner of every function.
bool acts_as_owner(Oid role, const FunctionRow& function) { return function.owner == role || is_superuser(role); }

}  // namespace

bool may_execute(Oid role, const FunctionRow& function) {
  return acts_as_owner(role, function) || function.public_execute || function.execute_grantees.contains(role);
}

void require_execute(Oid function) {
  const FunctionRow& fn = working_catalog().functions.at(function);
  if (!may_execute(GetUserId(), fn)) permission_denied(fn);
}

void require_owner(const FunctionRow& fn) {
  if (!acts_as_owner(GetUserId(), fn)) raise_error(kInsufficientPrivilege, "must be owner of function %s", fn.name.c_str());
}

void change_privileges(const void* arg) {
  const auto& change = *static_cast<const PrivilegeChange*>(arg);
  // Every name is resolved before anything changes, so a bad one changes nothing. The ids are
  // palloc'd: an ERROR may jump out of this frame.
  const size_t function_count = change.functions.size();
  const size_t grantee_count = change.grantees.size();
  // The extra slot keeps the request above zero bytes when a list is empty.
  auto* functions = static_cast<Oid*>(palloc(sizeof(Oid) * (function_count + 1)));
  auto* grantees = static_cast<Oid*>(palloc(sizeof(Oid) * (grantee_count + 1)));
  for (size_t i = 0; i < function_count; ++i) functions[i] = resolve_function(change.functions[i]);
  for (size_t i = 0; i < grantee_count; ++i) grantees[i] = resolve_grantee(change.grantees[i]);
  const Oid user = GetUserId();
  for (size_t f = 0; f < function_count; ++f) {
    FunctionRow& fn = working_catalog().functions.at(functions[f]);
    // A user who is not the owner gets one of two outcomes: without the execute privilege an ERROR
    // ends the statement, with it a WARNING is given and this function is skipped while the loop
    // goes on to the next.
    if (!acts_as_owner(user, fn)) {
      if (!may_execute(user, fn)) permission_denied(fn);
      if (change.grant) {
        report(WARNING, "no privileges were granted for \"%s\"", fn.name.c_str());
      } else {
        report(WARNING, "no privileges could be revoked for \"%s\"", fn.name.c_str());
      }
      continue;
    }
    for (size_t g = 0; g < grantee_count; ++g) apply(change.grant, grantees[g], fn);
  }
}

// Looks only at grants made to the role by name; owning a function or executing it through PUBLIC
// does not count.
bool holds_privileges(Oid role) {
  return std::ranges::any_of(working_catalog().functions,
                             [role](const auto& entry) { return entry.second.execute_grantees.contains(role); });
}

}  // namespace hostsim::sql
