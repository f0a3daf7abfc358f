/*
 * Declares the functions that the extension puts into the host's hook variables for events
 * described by little more than a text or a name. The host calls them through plain function
 * pointers, so each signature has to match the type of its hook variable. The namespaces follow
 * the modules that record the events, and the DML, function and aggregate ones pass their query
 * text on to a shared recording template.
 */
#pragma once

#include "host/hooks.h"

// The extension's functions for the host's hook variables, by the module that records them.
namespace norv::audit {

namespace integrity_check {
// The text is a database name here and a file path in the next one.
void integrity_catalog_failure_hook(const char* dbname);
void integrity_file_failure_hook(const char* path);
}  // namespace integrity_check

namespace role_lock_unlock {
void role_lockout_hook(Oid role_id, const char* role_name);
void role_unlock_hook(Oid role_id, const char* role_name);
// The profile hooks receive the id and name of a profile, not of a role.
void role_profile_lockout_hook(Oid profile_id, const char* profile_name);
void role_profile_unlock_hook(Oid profile_id, const char* profile_name);
void role_invalid_password_lockout_hook(Oid role_id, const char* role_name);
void role_invalid_password_auto_unlock_hook(Oid role_id, const char* role_name);
void role_integrity_violation_lockout_hook(Oid role_id, const char* role_name);
}  // namespace role_lock_unlock

namespace dml {
void dml_select_hook(const char* query);
void dml_insert_hook(const char* query);
void dml_update_hook(const char* query);
void dml_delete_hook(const char* query);
void dml_truncate_hook(const char* query);
}  // namespace dml

namespace session {
void set_session_hook(const char* role);
// This hook and the next receive no text, only an untyped pointer.
void reset_session_hook(void* arg);
void discard_all_hook(void* arg);
}  // namespace session

namespace function {
void create_function_hook(const char* query);
void alter_function_hook(const char* query);
void drop_function_hook(const char* query);
namespace aggregate {
// Aggregates are nested in the function namespace and defined beside the function hooks, but they
// are recorded under an event class of their own.
void create_aggregate_hook(const char* query);
void alter_aggregate_hook(const char* query);
void drop_aggregate_hook(const char* query);
}  // namespace aggregate
}  // namespace function

namespace index {
void create_unique_index_hook(const char* query);
void create_index_hook(const char* query);
void reindex_index_hook(const char* query);
void reindex_table_hook(const char* query);
void drop_index_hook(const char* query);
void alter_index_hook(const char* query);
}  // namespace index

namespace policy {
// Policy hooks receive the table name as well as the statement text.
void create_policy_hook(const char* query, const char* table_name);
void alter_policy_hook(const char* query, const char* table_name);
void drop_policy_hook(const char* query, const char* table_name);
}  // namespace policy

}  // namespace norv::audit
