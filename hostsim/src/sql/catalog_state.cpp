#include "catalog_state.hpp"

#include "host/catalog.h"

namespace hostsim::sql {
namespace {

CatalogState bootstrap_catalog() {
  CatalogState c;
  c.roles[kBootstrapSuperuserId] = {"postgres", true};
  c.databases[1] = {"template1"};
  c.databases[4] = {"template0"};
  c.databases[5] = {"postgres"};
  c.schemas[kPgCatalogNamespace] = {"pg_catalog"};
  c.schemas[kPublicNamespace] = {"public"};
  auto system_table = [&](Oid oid, const char* name) {
    c.relations[oid] = {name, kPgCatalogNamespace, 'r', InvalidOid, InvalidOid, {}};
  };
  system_table(TypeRelationId, "pg_type");
  system_table(1249, "pg_attribute");
  system_table(ProcedureRelationId, "pg_proc");
  system_table(RelationRelationId, "pg_class");
  system_table(AuthIdRelationId, "pg_authid");
  system_table(DatabaseRelationId, "pg_database");
  system_table(NamespaceRelationId, "pg_namespace");
  c.relations[ClassOidIndexId] = {"pg_class_oid_index", kPgCatalogNamespace, 'i', RelationRelationId, InvalidOid, {}};
  c.relations[DatabaseOidIndexId] = {"pg_database_oid_index", kPgCatalogNamespace, 'i', DatabaseRelationId,
                                     InvalidOid, {}};
  return c;
}

struct Versions {
  CatalogState committed = bootstrap_catalog();
  CatalogState command_start = committed;
  CatalogState working = committed;
};

Versions& versions() {
  static Versions v;
  return v;
}

}  // namespace

CatalogState& working_catalog() { return versions().working; }
const CatalogState& command_start_catalog() { return versions().command_start; }

void catalog_command_begin() { versions().command_start = versions().working; }
void catalog_commit() { versions().committed = versions().working; }
void catalog_abort() {
  versions().working = versions().committed;
  versions().command_start = versions().committed;
}

Oid new_object_id() {
  static Oid next = 16384;  // the first id of objects made after bootstrap
  return next++;
}

}  // namespace hostsim::sql
