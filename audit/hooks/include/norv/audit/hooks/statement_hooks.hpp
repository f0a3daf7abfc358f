#pragma once

#include "host/hooks.h"
#include "host/utility.h"

// The extension's functions for the host's login, catalog-change and utility-statement hooks.
namespace norv::audit {

namespace connection {
// Every finished client authentication, accepted (status 0) or refused.
void connection_hook(Port* port, int status);
}  // namespace connection

namespace access {
// Creation, alteration, removal and truncation of databases and relations.
void access_hook(ObjectAccessType access, Oid class_id, Oid object_id, int sub_id, void* arg);
}  // namespace access

namespace process_utility {
// Role, grant, user-mapping, setting, procedure and view statements; the event is queued only
// after the statement has run without leaving the transaction aborted.
void process_utility_hook(PlannedStmt* statement, const char* source, bool read_only_tree,
                          ProcessUtilityContext context, ParamListInfo params, QueryEnvironment* query_env,
                          DestReceiver* dest, QueryCompletion* completion);
}  // namespace process_utility

}  // namespace norv::audit
