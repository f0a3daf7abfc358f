#include "norv/audit/capture/catalog_names.hpp"

#include <cstring>
#include <exception>
#include <string_view>

#include "host/catalog.h"
#include "host/session.h"
#include "norv/core/failure.hpp"
#include "norv/core/utf8.hpp"
#include "norv/host_bindings/host_call.hpp"

namespace norv::audit::helpers {
namespace {

using bindings::host_call;

struct Catalog {
  Oid relation;
  Oid oid_index;
  const char* not_found;
  const NameData& (*name_of)(HeapTuple row);
};

const Catalog kRelations{RelationRelationId, ClassOidIndexId, "Relation not found!", [](HeapTuple row) -> const NameData& {
                           return reinterpret_cast<Form_pg_class>(GETSTRUCT(row))->relname;
                         }};
const Catalog kDatabases{DatabaseRelationId, DatabaseOidIndexId, "Database not found", [](HeapTuple row) -> const NameData& {
                           return reinterpret_cast<Form_pg_database>(GETSTRUCT(row))->datname;
                         }};

// The bytes before the first NUL, or the whole field when it is full.
std::string name_text(const NameData& name) {
  return utf8::to_lossy(std::string_view(name.data, strnlen(name.data, NAMEDATALEN)));
}

std::string look_up(const Catalog& catalog, Oid oid, bool self_snapshot) {
  ScanKeyData key;
  host_call(ScanKeyInit, &key, 1, BTEqualStrategyNumber, F_OIDEQ, ObjectIdGetDatum(oid));
  Relation relation = host_call(table_open, catalog.relation, AccessShareLock);
  check(relation != nullptr, "Must not be null");

  Snapshot snapshot = self_snapshot ? &SnapshotSelfData : &CatalogSnapshotData;
  SysScanDesc scan = nullptr;
  std::optional<std::string> name;
  std::exception_ptr failed;
  try {
    scan = host_call(systable_beginscan, relation, catalog.oid_index, true, snapshot, 1, &key);
    if (HeapTuple row = host_call(systable_getnext, scan)) name = name_text(catalog.name_of(row));
  } catch (const bindings::HostErrorPending&) {
    // The host's ERROR aborts the transaction, which releases the scan and the relation; the
    // catalog is not touched again while that ERROR is pending.
    throw;
  } catch (...) {
    failed = std::current_exception();
  }
  if (scan != nullptr) host_call(systable_endscan, scan);
  host_call(table_close, relation, AccessShareLock);
  if (failed) std::rethrow_exception(failed);
  check(name.has_value(), catalog.not_found);
  return std::move(*name);
}

}  // namespace

std::optional<std::string> get_user_name() {
  Oid user = host_call(GetUserId);
  if (user == InvalidOid) return std::nullopt;
  // The host's copy stays in its current memory context, which it resets itself.
  const char* name = host_call(GetUserNameFromId, user, true);
  if (name == nullptr) return std::nullopt;
  return utf8::to_lossy(name);
}

std::string get_relation_name(Oid relation, bool self_snapshot) { return look_up(kRelations, relation, self_snapshot); }

std::string get_db_name(Oid database, bool self_snapshot) { return look_up(kDatabases, database, self_snapshot); }

}  // namespace norv::audit::helpers
