/*
 * Implements the host's table and catalog scan calls over in-memory maps of relations and
 * databases. A caller opens a relation, begins a scan on it, fetches rows until null, then ends
 * the scan and closes the relation. Open relations and scans are owned by two static lists, and
 * callers hold raw pointers into them. What is left at the end of a command is released through
 * close_command_relations, which warns, or forget_command_relations, which does not.
 */
#include "catalog_access.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "catalog_state.hpp"
#include "host/catalog.h"
#include "host/elog.h"
#include "host/memory.h"
#include "elog/raise.hpp"
#include "tuples.hpp"

struct RelationData {
  Oid oid;
  // The mode is only recorded, for table_close to compare; nothing here waits for a lock.
  LOCKMODE lock;
};

struct SysScanDescData {
  Relation relation;
  // All matching rows are formed when the scan begins, so later catalog changes do not alter a
  // running scan.
  std::vector<HeapTuple> rows;
  size_t next = 0;
};

extern "C" {
SnapshotData SnapshotSelfData = {SNAPSHOT_SELF};
SnapshotData CatalogSnapshotData = {SNAPSHOT_CATALOG};
}

namespace hostsim::sql {
namespace {

constexpr int kUndefinedTable = MAKE_SQLSTATE('4', '2', 'P', '0', '1');
constexpr int kWrongObjectType = MAKE_SQLSTATE('4', '2', '8', '0', '9');

// Elements are held by unique_ptr so that a Relation given to a caller stays valid when the vector
// grows.
std::vector<std::unique_ptr<RelationData>>& open_relations() {
  static std::vector<std::unique_ptr<RelationData>> relations;
  return relations;
}

std::vector<std::unique_ptr<SysScanDescData>>& open_scans() {
  static std::vector<std::unique_ptr<SysScanDescData>> scans;
  return scans;
}

template <class T>
void erase_owned(std::vector<std::unique_ptr<T>>& owned, const T* item) {
  std::erase_if(owned, [item](const auto& p) { return p.get() == item; });
}

// Snapshots are told apart by address, not by type, so a copy of SnapshotSelfData would end in the
// error. Null is treated as the catalog snapshot.
const CatalogState& catalog_seen_by(Snapshot snapshot) {
  if (snapshot == &SnapshotSelfData) return working_catalog();
  if (snapshot == nullptr || snapshot == &CatalogSnapshotData) return command_start_catalog();
  raise_error(0, "snapshot type %d is not supported in catalog scans", static_cast<int>(snapshot->snapshot_type));
}

NameData name_data(const std::string& name) {
  // Zero-filled first, so the bytes after a shorter name are zero.
  NameData n{};
  std::memcpy(n.data, name.data(), std::min<size_t>(name.size(), NAMEDATALEN));
  return n;
}

HeapTuple class_row(Oid oid, const RelationRow& row) {
  FormData_pg_class form{oid, name_data(row.name), row.namespace_oid, row.kind};
  return form_struct_tuple(RelationRelationId, &form, sizeof form);
}

HeapTuple database_row(Oid oid, const DatabaseRow& row) {
  FormData_pg_database form{oid, name_data(row.name), row.owner};
  return form_struct_tuple(DatabaseRelationId, &form, sizeof form);
}

template <class Row>
std::vector<HeapTuple> matching_rows(const std::map<Oid, Row>& rows, std::optional<Oid> wanted,
                                     HeapTuple (*form)(Oid, const Row&)) {
  std::vector<HeapTuple> out;
  for (const auto& [oid, row] : rows) {
    // An empty optional selects every row, whereas a wanted id of 0 is still a filter.
    if (!wanted || *wanted == oid) out.push_back(form(oid, row));
  }
  return out;
}

// The object id a scan looks for; the catalogs are scanned by object id only.
std::optional<Oid> wanted_oid(int nkeys, ScanKey key) {
  // Without keys the key pointer is never read, so it may be null.
  if (nkeys == 0) return std::nullopt;
  if (nkeys != 1 || key[0].sk_attno != 1 || key[0].sk_strategy != BTEqualStrategyNumber ||
      key[0].sk_func.fn_oid != F_OIDEQ) {
    raise_error(0, "catalog scans support only one object-id equality key");
  }
  return DatumGetObjectId(key[0].sk_argument);
}

const char* lock_mode_name(LOCKMODE mode) {
  switch (mode) {
    case AccessShareLock:
      return "AccessShareLock";
    case RowExclusiveLock:
      return "RowExclusiveLock";
    case AccessExclusiveLock:
      return "AccessExclusiveLock";
    default:
      return "?";
  }
}

// InvalidOid also marks a table that cannot be scanned; systable_beginscan relies on this.
Oid oid_index_of(Oid table) {
  return table == RelationRelationId ? ClassOidIndexId : table == DatabaseRelationId ? DatabaseOidIndexId : InvalidOid;
}

}  // namespace

void close_command_relations() {
  for (const auto& relation : open_relations()) {
    const auto& rows = working_catalog().relations;
    // A relation left open may have been dropped by the same command, in which case its name is
    // gone and "?" is printed.
    const auto it = rows.find(relation->oid);
    report(WARNING, "relcache reference leak: relation \"%s\" not closed",
           it == rows.end() ? "?" : it->second.name.c_str());
  }
  forget_command_relations();
}

void forget_command_relations() {
  // Frees the scan descriptors but not their tuples, which are pfreed only in systable_endscan.
  open_scans().clear();
  open_relations().clear();
}

}  // namespace hostsim::sql

extern "C" {

void ScanKeyInit(ScanKey entry, AttrNumber attributeNumber, StrategyNumber strategy, RegProcedure procedure,
                 Datum argument) {
  std::memset(entry, 0, sizeof *entry);
  entry->sk_attno = attributeNumber;
  entry->sk_strategy = strategy;
  entry->sk_collation = 950;  // the "C" collation, as the host sets for catalog keys
  entry->sk_func.fn_oid = procedure;
  entry->sk_func.fn_nargs = 2;
  entry->sk_func.fn_strict = true;
  entry->sk_func.fn_mcxt = CurrentMemoryContext;
  entry->sk_argument = argument;
}

Relation table_open(Oid relationId, LOCKMODE lockmode) {
  using namespace hostsim;
  using namespace hostsim::sql;
  // Looks in the working catalog, so a table that the current command has just created can be
  // opened, even though a scan with the catalog snapshot may not show its row yet.
  const auto& rows = working_catalog().relations;
  const auto it = rows.find(relationId);
  if (it == rows.end()) raise_error(kUndefinedTable, "could not open relation with OID %u", relationId);
  if (it->second.kind == 'i') raise_error(kWrongObjectType, "\"%s\" is an index", it->second.name.c_str());
  open_relations().push_back(std::make_unique<RelationData>(RelationData{relationId, lockmode}));
  return open_relations().back().get();
}

void table_close(Relation relation, LOCKMODE lockmode) {
  using namespace hostsim;
  using namespace hostsim::sql;
  // The host releases the mode it is given; one it does not hold stays with the transaction.
  if (relation->lock != lockmode && lockmode != NoLock) {
    report(WARNING, "you don't own a lock of type %s", lock_mode_name(lockmode));
  }
  // The relation is closed even after the warning, and the pointer is invalid from here on.
  erase_owned(open_relations(), static_cast<const RelationData*>(relation));
}

SysScanDesc systable_beginscan(Relation heapRelation, Oid indexId, bool indexOK, Snapshot snapshot, int nkeys,
                               ScanKey key) {
  using namespace hostsim;
  using namespace hostsim::sql;
  const Oid table = heapRelation->oid;
  if (oid_index_of(table) == InvalidOid) raise_error(0, "relation %u cannot be scanned in this host", table);
  // The index is checked only if the caller allows its use; either way the rows come from the same
  // map.
  if (indexOK && indexId != oid_index_of(table)) {
    raise_error(0, "index %u does not belong to relation %u", indexId, table);
  }
  // The checks that raise errors come before the scan descriptor is allocated.
  const std::optional<Oid> wanted = wanted_oid(nkeys, key);
  const CatalogState& catalog = catalog_seen_by(snapshot);
  auto scan = std::make_unique<SysScanDescData>();
  scan->relation = heapRelation;
  scan->rows = table == RelationRelationId ? matching_rows(catalog.relations, wanted, class_row)
                                           : matching_rows(catalog.databases, wanted, database_row);
  open_scans().push_back(std::move(scan));
  return open_scans().back().get();
}

HeapTuple systable_getnext(SysScanDesc sysscan) {
  if (sysscan->next >= sysscan->rows.size()) return nullptr;
  return sysscan->rows[sysscan->next++];
}

void systable_endscan(SysScanDesc sysscan) {
  // Rows from systable_getnext are freed here, including those already returned, so a caller that
  // needs one longer must copy it first.
  for (HeapTuple row : sysscan->rows) pfree(row);
  hostsim::sql::erase_owned(hostsim::sql::open_scans(), static_cast<const SysScanDescData*>(sysscan));
}

}
