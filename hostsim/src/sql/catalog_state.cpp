#include "catalog_state.hpp"

#include <algorithm>

#include "catalog_file.hpp"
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
  c.schemas[kToastNamespace] = {"pg_toast"};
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
  // Members are initialized in the order declared, so committed must stay first: the other two
  // versions copy it.
  CatalogState command_start = committed;
  CatalogState working = committed;
  Oid next_oid = 16384;  // the first id of objects made after bootstrap
  std::string shared_text;  // the shared catalog as last read or written
};

Versions& versions() {
  static Versions v;
  return v;
}

// Applies to `onto` every row that `changed` holds differently from `base`.
template <class Row>
void merge_rows(const std::map<Oid, Row>& base, const std::map<Oid, Row>& changed, std::map<Oid, Row>& onto) {
  for (const auto& [oid, row] : changed) {
    const auto it = base.find(oid);
    // With base {5: A}, changed {5: B, 16384: C} and onto {5: A, 16390: D}, the result is {5: B,
    // 16384: C, 16390: D}. A row this transaction left alone keeps whatever another session made
    // of it.
    if (it == base.end() || !(it->second == row)) onto[oid] = row;
  }
  // A row that base had and changed lacks was deleted by this transaction, so it goes from onto
  // too, even if another session altered it meanwhile.
  for (const auto& [oid, row] : base) {
    if (!changed.contains(oid)) onto.erase(oid);
  }
}

void merge_changes(const CatalogState& base, const CatalogState& changed, CatalogState& onto) {
  merge_rows(base.roles, changed.roles, onto.roles);
  merge_rows(base.databases, changed.databases, onto.databases);
  merge_rows(base.schemas, changed.schemas, onto.schemas);
  merge_rows(base.relations, changed.relations, onto.relations);
  merge_rows(base.functions, changed.functions, onto.functions);
  merge_rows(base.extensions, changed.extensions, onto.extensions);
}

}  // namespace

CatalogState& working_catalog() { return versions().working; }
const CatalogState& command_start_catalog() { return versions().command_start; }

void catalog_transaction_begin() {
  Versions& v = versions();
  const auto text = read_catalog_text();
  // Equal bytes mean nobody has committed since the last look, so the versions in memory stand and
  // parsing is saved.
  if (!text || *text == v.shared_text) return;
  auto stored = parse_catalog(*text);
  // Text that cannot be parsed is not remembered, so the next transaction tries it again.
  if (!stored) return;
  v.shared_text = *text;
  v.committed = std::move(stored->catalog);
  v.working = v.committed;
  v.command_start = v.committed;
  // The counter never moves back: ids this session used up in aborted transactions may lie above
  // the stored one.
  v.next_oid = std::max(v.next_oid, stored->next_oid);
}

void catalog_command_begin() { versions().command_start = versions().working; }

void catalog_commit() {
  Versions& v = versions();
  // A transaction that changed nothing takes no lock and writes no file.
  if (v.working == v.committed) return;
  const CatalogFileLock lock;
  // Other sessions may have committed since this transaction began: their changes stay, this
  // transaction's changes are laid over them row by row.
  CatalogState latest = v.committed;
  Oid next_oid = v.next_oid;
  if (const auto text = read_catalog_text(); text && *text != v.shared_text) {
    if (auto stored = parse_catalog(*text)) {
      latest = std::move(stored->catalog);
      next_oid = std::max(next_oid, stored->next_oid);
    }
  }
  // The old committed version is the base of the comparison, so it must not be replaced until the
  // merge is done.
  merge_changes(v.committed, v.working, latest);
  v.committed = std::move(latest);
  v.working = v.committed;
  v.next_oid = next_oid;
  v.shared_text = catalog_text(v.committed, v.next_oid);
  write_catalog_text(v.shared_text);
}

// The id counter is left alone, which is why an aborted object's id does not come back.
void catalog_abort() {
  versions().working = versions().committed;
  versions().command_start = versions().committed;
}

Oid new_object_id() { return versions().next_oid++; }

}  // namespace hostsim::sql
