/* The host's hook variables. Each starts NULL; a module saves the value it finds, installs its
 * own function and calls the saved one on. Texts are NUL-terminated and may be NULL. */
#ifndef HOST_HOOKS_H
#define HOST_HOOKS_H

#include "host/base.h"
#include "host/session.h"
#include "host/utility.h"

HOST_EXTERN_C_BEGIN

typedef enum ObjectAccessType {
  OAT_POST_CREATE,
  OAT_DROP,
  OAT_POST_ALTER,
  OAT_NAMESPACE_SEARCH,
  OAT_FUNCTION_EXECUTE,
  OAT_TRUNCATE
} ObjectAccessType;

/* The extra argument of object_access_hook, by access type: a record for creation, drop, change
 * and namespace search; NULL for function execution and truncation. */
typedef struct ObjectAccessPostCreate {
  bool is_internal; /* made by the host for its own purposes (TOAST storage and the like) */
} ObjectAccessPostCreate;

#define PERFORM_DELETION_INTERNAL 0x0001

typedef struct ObjectAccessDrop {
  int dropflags;
} ObjectAccessDrop;

typedef struct ObjectAccessPostAlter {
  Oid auxiliary_id;
  bool is_internal;
} ObjectAccessPostAlter;

typedef struct ObjectAccessNamespaceSearch {
  bool ereport_on_violation;
  bool result; /* a hook may set it false to refuse the search */
} ObjectAccessNamespaceSearch;

typedef void (*ClientAuthentication_hook_type)(Port *port, int status);
typedef void (*object_access_hook_type)(ObjectAccessType access, Oid classId, Oid objectId, int subId, void *arg);
/* One text argument: a query text, a database name, a file path or a role text. */
typedef void (*text_action_hook_type)(const char *text);
/* A policy statement and its table. */
typedef void (*policy_hook_type)(const char *query, const char *table_name);
/* A role or profile by object id and name. */
typedef void (*role_lock_hook_type)(Oid id, const char *name);
typedef void (*server_start_hook_type)(void);
/* The stop mode (0 none, 1 smart, 2 fast, 3 immediate) or the database state at recovery. */
typedef void (*server_state_hook_type)(int state);
/* One pointer-sized argument that hooks pass on unchanged. */
typedef void (*session_pointer_hook_type)(void *arg);

extern HOST_API ClientAuthentication_hook_type ClientAuthentication_hook;
extern HOST_API text_action_hook_type IntegrityCatalogFailure_hook;
extern HOST_API text_action_hook_type IntegrityFileFailure_hook;
extern HOST_API object_access_hook_type object_access_hook;
extern HOST_API ProcessUtility_hook_type ProcessUtility_hook;
extern HOST_API role_lock_hook_type RoleLockout_hook;
extern HOST_API role_lock_hook_type RoleUnlock_hook;
extern HOST_API role_lock_hook_type RoleProfileLockout_hook;
extern HOST_API role_lock_hook_type RoleProfileUnlock_hook;
extern HOST_API role_lock_hook_type RoleInvalidPasswordLockout_hook;
extern HOST_API role_lock_hook_type RoleInvalidPasswordAutoUnlock_hook;
extern HOST_API role_lock_hook_type RoleIntegrityViolationLockout_hook;
extern HOST_API server_start_hook_type ServerStart_hook;
extern HOST_API server_state_hook_type ServerStop_hook;
extern HOST_API server_state_hook_type ServerRecovery_hook;
extern HOST_API text_action_hook_type DmlSelect_hook;
extern HOST_API text_action_hook_type DmlInsert_hook;
extern HOST_API text_action_hook_type DmlUpdate_hook;
extern HOST_API text_action_hook_type DmlDelete_hook;
extern HOST_API text_action_hook_type DmlTruncate_hook;
extern HOST_API text_action_hook_type SessionSet_hook;
extern HOST_API session_pointer_hook_type SessionReset_hook;
extern HOST_API session_pointer_hook_type DiscardAll_hook;
extern HOST_API text_action_hook_type FunctionCreate_hook;
extern HOST_API text_action_hook_type FunctionAlter_hook;
extern HOST_API text_action_hook_type FunctionDrop_hook;
extern HOST_API text_action_hook_type IndexCreateUnique_hook;
extern HOST_API text_action_hook_type IndexCreate_hook;
extern HOST_API text_action_hook_type IndexReindex_hook;
extern HOST_API text_action_hook_type TableReindex_hook;
extern HOST_API text_action_hook_type IndexDrop_hook;
extern HOST_API text_action_hook_type IndexAlter_hook;
extern HOST_API policy_hook_type PolicyCreate_hook;
extern HOST_API policy_hook_type PolicyAlter_hook;
extern HOST_API policy_hook_type PolicyDrop_hook;
extern HOST_API text_action_hook_type AggregateCreate_hook;
extern HOST_API text_action_hook_type AggregateAlter_hook;
extern HOST_API text_action_hook_type AggregateDrop_hook;

HOST_EXTERN_C_END

#endif
