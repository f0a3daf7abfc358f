/*
 * Builds the argument record for each kind of object access and passes it to object_access_hook,
 * or does nothing when no hook is set. The records are locals of the announcing function, so a
 * hook must not keep the pointer.
 */
#include "announce.hpp"

#include "host/catalog.h"
#include "host/hooks.h"

namespace hostsim::sql {
namespace {

void announce(ObjectAccessType access, Oid class_id, Oid object_id, int sub_id, void* arg) {
  if (object_access_hook != nullptr) object_access_hook(access, class_id, object_id, sub_id, arg);
}

}  // namespace

void announce_create(Oid class_id, Oid object_id, int sub_id, bool is_internal) {
  ObjectAccessPostCreate arg{is_internal};
  announce(OAT_POST_CREATE, class_id, object_id, sub_id, &arg);
}

void announce_drop(Oid class_id, Oid object_id, int sub_id) {
  ObjectAccessDrop arg{0};
  announce(OAT_DROP, class_id, object_id, sub_id, &arg);
}

void announce_alter(Oid class_id, Oid object_id, int sub_id) {
  ObjectAccessPostAlter arg{InvalidOid, false};
  announce(OAT_POST_ALTER, class_id, object_id, sub_id, &arg);
}

void announce_truncate(Oid relation) { announce(OAT_TRUNCATE, RelationRelationId, relation, 0, nullptr); }

void announce_namespace_search(Oid namespace_oid) {
  // The record is dropped after the call: an answer written into it is not read, and only an error
  // raised by the hook has an effect.
  ObjectAccessNamespaceSearch arg{true, true};
  announce(OAT_NAMESPACE_SEARCH, NamespaceRelationId, namespace_oid, 0, &arg);
}

}  // namespace hostsim::sql
