// Announcements to object_access_hook with the extra argument the host passes for each kind:
// a record for creation, drop, change and namespace search; NULL for truncation.
#pragma once

#include "host/base.h"

namespace hostsim::sql {

void announce_create(Oid class_id, Oid object_id, int sub_id = 0, bool is_internal = false);
void announce_drop(Oid class_id, Oid object_id, int sub_id = 0);
void announce_alter(Oid class_id, Oid object_id, int sub_id = 0);
void announce_truncate(Oid relation);
// While a name is resolved in the schema.
void announce_namespace_search(Oid namespace_oid);

}  // namespace hostsim::sql
