#include "install_table.hpp"

#include <tuple>

#include "crash_restart.hpp"
#include "host/ipc.h"
#include "norv/audit/hooks/single_text_hooks.hpp"
#include "norv/audit/hooks/statement_hooks.hpp"
#include "norv/audit/hooks/saved_hook.hpp"
#include "norv/audit/server_start_stop/server_hooks.hpp"

namespace norv::audit::hooks {
namespace {

// One row of the install table: a host variable and the extension's function for it.
template <auto* Variable, auto Function>
struct Row {
  // The old value is saved before the variable is overwritten; the other way round the slot would
  // hold the extension's own function. A second install without a restore between would do the
  // same, so the two have to alternate.
  static void install() noexcept {
    saved_hook<Variable> = *Variable;
    *Variable = Function;
  }
  // Writes back exactly what install found, which is null when nothing was hooked before.
  static void restore() noexcept { *Variable = saved_hook<Variable>; }
};

// In install order; restored in the same order.
using InstallTable = std::tuple<
    Row<&ClientAuthentication_hook, connection::connection_hook>,
    Row<&IntegrityCatalogFailure_hook, integrity_check::integrity_catalog_failure_hook>,
    Row<&IntegrityFileFailure_hook, integrity_check::integrity_file_failure_hook>,
    Row<&object_access_hook, access::access_hook>,
    Row<&ProcessUtility_hook, process_utility::process_utility_hook>,
    Row<&RoleLockout_hook, role_lock_unlock::role_lockout_hook>,
    Row<&RoleUnlock_hook, role_lock_unlock::role_unlock_hook>,
    Row<&RoleProfileLockout_hook, role_lock_unlock::role_profile_lockout_hook>,
    Row<&RoleProfileUnlock_hook, role_lock_unlock::role_profile_unlock_hook>,
    Row<&RoleInvalidPasswordLockout_hook, role_lock_unlock::role_invalid_password_lockout_hook>,
    Row<&RoleInvalidPasswordAutoUnlock_hook, role_lock_unlock::role_invalid_password_auto_unlock_hook>,
    Row<&RoleIntegrityViolationLockout_hook, role_lock_unlock::role_integrity_violation_lockout_hook>,
    Row<&ServerStart_hook, server_start_stop::server_start_hook>,
    Row<&ServerStop_hook, server_start_stop::server_stop_hook>,
    Row<&ServerRecovery_hook, server_start_stop::server_recovery_hook>,
    Row<&DmlSelect_hook, dml::dml_select_hook>,
    Row<&DmlInsert_hook, dml::dml_insert_hook>,
    Row<&DmlUpdate_hook, dml::dml_update_hook>,
    Row<&DmlDelete_hook, dml::dml_delete_hook>,
    Row<&DmlTruncate_hook, dml::dml_truncate_hook>,
    Row<&SessionSet_hook, session::set_session_hook>,
    Row<&SessionReset_hook, session::reset_session_hook>,
    Row<&DiscardAll_hook, session::discard_all_hook>,
    Row<&FunctionCreate_hook, function::create_function_hook>,
    Row<&FunctionAlter_hook, function::alter_function_hook>,
    Row<&FunctionDrop_hook, function::drop_function_hook>,
    Row<&IndexCreateUnique_hook, index::create_unique_index_hook>,
    Row<&IndexCreate_hook, index::create_index_hook>,
    Row<&IndexReindex_hook, index::reindex_index_hook>,
    Row<&TableReindex_hook, index::reindex_table_hook>,
    Row<&IndexDrop_hook, index::drop_index_hook>,
    Row<&IndexAlter_hook, index::alter_index_hook>,
    Row<&PolicyCreate_hook, policy::create_policy_hook>,
    Row<&PolicyAlter_hook, policy::alter_policy_hook>,
    Row<&PolicyDrop_hook, policy::drop_policy_hook>,
    Row<&AggregateCreate_hook, function::aggregate::create_aggregate_hook>,
    Row<&AggregateAlter_hook, function::aggregate::alter_aggregate_hook>,
    Row<&AggregateDrop_hook, function::aggregate::drop_aggregate_hook>,
    // Last, after the audited actions' hooks, whose order stays as it was: it records no
    // event, and no other row depends on it.
    Row<&shmem_startup_hook, shared_memory_startup_hook>>;

// The pointer argument serves only to deduce Rows and is not read. The comma fold runs the rows
// from left to right, as the table lists them.
template <class... Rows>
void install_all(std::tuple<Rows...>*) noexcept {
  (Rows::install(), ...);
}

template <class... Rows>
void restore_all(std::tuple<Rows...>*) noexcept {
  (Rows::restore(), ...);
}

}  // namespace

// A null pointer is enough, since no tuple object is needed to name the type.
void install_hooks() noexcept { install_all(static_cast<InstallTable*>(nullptr)); }
void restore_hooks() noexcept { restore_all(static_cast<InstallTable*>(nullptr)); }

}  // namespace norv::audit::hooks
