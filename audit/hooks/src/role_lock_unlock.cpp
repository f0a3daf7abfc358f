/*
 * Records locks and unlocks of roles and profiles as RoleEvent variants, then passes the id and
 * name on to the saved hook. The hooks fall into two groups: those started by a user go through
 * with_user, the others through without_user, which leaves the event's user absent. In both, the
 * id reaches the event only as part of a fallback name, when the host gives no usable one.
 */
#include "norv/audit/hooks/single_text_hooks.hpp"
#include "norv/audit/hooks/record.hpp"
#include "text_rules.hpp"

namespace norv::audit::role_lock_unlock {
using namespace events;

namespace {

std::string role_name(const char* name, Oid id) { return hooks::fallback_text(name, "role_id_", id); }
// With id 7, a null name gives "profile_id_7", while a valid name is kept and the id is not
// recorded. The differing prefix keeps a profile from being mistaken for a role with the same
// number.
std::string profile_name(const char* name, Oid id) { return hooks::fallback_text(name, "profile_id_", id); }

}  // namespace

void role_lockout_hook(Oid role_id, const char* name) {
  hooks::record_and_chain<&RoleLockout_hook>(
      [&] { return hooks::with_user(RoleEvent{role::Lockout{role_name(name, role_id)}}); }, role_id, name);
}

void role_unlock_hook(Oid role_id, const char* name) {
  hooks::record_and_chain<&RoleUnlock_hook>(
      [&] { return hooks::with_user(RoleEvent{role::Unlock{role_name(name, role_id)}}); }, role_id, name);
}

// Shares RoleEvent with the role hooks, but its id is a profile's, so it must go through
// profile_name.
void role_profile_lockout_hook(Oid profile_id, const char* name) {
  hooks::record_and_chain<&RoleProfileLockout_hook>(
      [&] { return hooks::with_user(RoleEvent{role::ProfileLockout{profile_name(name, profile_id)}}); }, profile_id,
      name);
}

void role_profile_unlock_hook(Oid profile_id, const char* name) {
  hooks::record_and_chain<&RoleProfileUnlock_hook>(
      [&] { return hooks::with_user(RoleEvent{role::ProfileUnlock{profile_name(name, profile_id)}}); }, profile_id,
      name);
}

// The host runs these three outside any user's action, so no user is looked up.
void role_invalid_password_lockout_hook(Oid role_id, const char* name) {
  hooks::record_and_chain<&RoleInvalidPasswordLockout_hook>(
      [&] { return hooks::without_user(RoleEvent{role::InvalidPasswordLockout{role_name(name, role_id)}}); }, role_id,
      name);
}

void role_invalid_password_auto_unlock_hook(Oid role_id, const char* name) {
  hooks::record_and_chain<&RoleInvalidPasswordAutoUnlock_hook>(
      [&] { return hooks::without_user(RoleEvent{role::InvalidPasswordAutoUnlock{role_name(name, role_id)}}); },
      role_id, name);
}

void role_integrity_violation_lockout_hook(Oid role_id, const char* name) {
  hooks::record_and_chain<&RoleIntegrityViolationLockout_hook>(
      [&] { return hooks::without_user(RoleEvent{role::IntegrityViolationLockout{role_name(name, role_id)}}); },
      role_id, name);
}

}  // namespace norv::audit::role_lock_unlock
