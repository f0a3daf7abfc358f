// The host's hook variables; all start empty.
#include "host/hooks.h"
#include "host/ipc.h"

ClientAuthentication_hook_type ClientAuthentication_hook = nullptr;
text_action_hook_type IntegrityCatalogFailure_hook = nullptr;
text_action_hook_type IntegrityFileFailure_hook = nullptr;
object_access_hook_type object_access_hook = nullptr;
ProcessUtility_hook_type ProcessUtility_hook = nullptr;
role_lock_hook_type RoleLockout_hook = nullptr;
role_lock_hook_type RoleUnlock_hook = nullptr;
role_lock_hook_type RoleProfileLockout_hook = nullptr;
role_lock_hook_type RoleProfileUnlock_hook = nullptr;
role_lock_hook_type RoleInvalidPasswordLockout_hook = nullptr;
role_lock_hook_type RoleInvalidPasswordAutoUnlock_hook = nullptr;
role_lock_hook_type RoleIntegrityViolationLockout_hook = nullptr;
server_start_hook_type ServerStart_hook = nullptr;
server_state_hook_type ServerStop_hook = nullptr;
server_state_hook_type ServerRecovery_hook = nullptr;
shmem_startup_hook_type shmem_startup_hook = nullptr;
text_action_hook_type DmlSelect_hook = nullptr;
text_action_hook_type DmlInsert_hook = nullptr;
text_action_hook_type DmlUpdate_hook = nullptr;
text_action_hook_type DmlDelete_hook = nullptr;
text_action_hook_type DmlTruncate_hook = nullptr;
text_action_hook_type SessionSet_hook = nullptr;
session_pointer_hook_type SessionReset_hook = nullptr;
session_pointer_hook_type DiscardAll_hook = nullptr;
text_action_hook_type FunctionCreate_hook = nullptr;
text_action_hook_type FunctionAlter_hook = nullptr;
text_action_hook_type FunctionDrop_hook = nullptr;
text_action_hook_type IndexCreateUnique_hook = nullptr;
text_action_hook_type IndexCreate_hook = nullptr;
text_action_hook_type IndexReindex_hook = nullptr;
text_action_hook_type TableReindex_hook = nullptr;
text_action_hook_type IndexDrop_hook = nullptr;
text_action_hook_type IndexAlter_hook = nullptr;
policy_hook_type PolicyCreate_hook = nullptr;
policy_hook_type PolicyAlter_hook = nullptr;
policy_hook_type PolicyDrop_hook = nullptr;
text_action_hook_type AggregateCreate_hook = nullptr;
text_action_hook_type AggregateAlter_hook = nullptr;
text_action_hook_type AggregateDrop_hook = nullptr;
