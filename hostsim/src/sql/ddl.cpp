#include "ddl.hpp"

#include <string>

#include "catalog_state.hpp"
#include "elog/raise.hpp"
#include "host/catalog.h"
#include "host/elog.h"
#include "host/hooks.h"
#include "users.hpp"

namespace hostsim::sql {
namespace {

constexpr int kDuplicateTable = MAKE_SQLSTATE('4', '2', 'P', '0', '7');
constexpr int kUndefinedTable = MAKE_SQLSTATE('4', '2', 'P', '0', '1');
constexpr int kWrongObjectType = MAKE_SQLSTATE('4', '2', '8', '0', '9');
constexpr int kUndefinedColumn = MAKE_SQLSTATE('4', '2', '7', '0', '3');
constexpr int kDuplicateColumn = MAKE_SQLSTATE('4', '2', '7', '0', '1');
constexpr int kDuplicateDatabase = MAKE_SQLSTATE('4', '2', 'P', '0', '4');
constexpr int kInvalidCatalogName = MAKE_SQLSTATE('3', 'D', '0', '0', '0');
constexpr int kObjectInUse = MAKE_SQLSTATE('5', '5', '0', '0', '6');
constexpr int kDuplicateSchema = MAKE_SQLSTATE('4', '2', 'P', '0', '6');
constexpr int kInvalidSchemaName = MAKE_SQLSTATE('3', 'F', '0', '0', '0');
constexpr int kDuplicateObject = MAKE_SQLSTATE('4', '2', '7', '1', '0');
constexpr int kUndefinedObject = MAKE_SQLSTATE('4', '2', '7', '0', '4');
constexpr int kNameTooLong = MAKE_SQLSTATE('4', '2', '6', '2', '2');

const Words& words_of(const void* arg) { return *static_cast<const Words*>(arg); }

// The extra argument the host passes with an announcement: whether the host made the object
// for its own purposes (creation, change) or the drop's flags (drop).
int announcement_detail = 0;

void announce(ObjectAccessType access, Oid class_id, Oid object_id, int sub_id = 0) {
  if (object_access_hook != nullptr) object_access_hook(access, class_id, object_id, sub_id, &announcement_detail);
}

// Names fill at most the 64 bytes of a name field, which then has no NUL.
const char* checked_name(const char* name) {
  if (std::char_traits<char>::length(name) > NAMEDATALEN) {
    raise_error(kNameTooLong, "identifier \"%s\" is longer than %d bytes", name, NAMEDATALEN);
  }
  return name;
}

// The object of that name, or ERROR "<what> "<name>" does not exist".
template <class Row>
Oid existing(const std::map<Oid, Row>& rows, const char* name, int sqlstate, const char* what) {
  const auto oid = find_by_name(rows, name);
  if (!oid) raise_error(sqlstate, "%s \"%s\" does not exist", what, name);
  return *oid;
}

// ERROR "<what> "<name>" already exists" when the name is taken.
template <class Row>
void require_new(const std::map<Oid, Row>& rows, const char* name, int sqlstate, const char* what) {
  if (find_by_name(rows, checked_name(name))) raise_error(sqlstate, "%s \"%s\" already exists", what, name);
}

Oid relation_named(const char* name) {
  return existing(working_catalog().relations, name, kUndefinedTable, "relation");
}

Oid relation_of_kind(const char* name, char kind, const char* kind_text) {
  const Oid oid = relation_named(name);
  if (working_catalog().relations.at(oid).kind != kind) raise_error(kWrongObjectType, "\"%s\" is not %s", name, kind_text);
  return oid;
}

void require_new_relation(const char* name) {
  require_new(working_catalog().relations, name, kDuplicateTable, "relation");
}

Oid database_named(const char* name) {
  return existing(working_catalog().databases, name, kInvalidCatalogName, "database");
}

void require_new_database(const char* name) {
  require_new(working_catalog().databases, name, kDuplicateDatabase, "database");
}

Oid role_named(const char* name) { return existing(working_catalog().roles, name, kUndefinedObject, "role"); }

void require_new_role(const char* name) { require_new(working_catalog().roles, name, kDuplicateObject, "role"); }

Oid create_index_row(const char* name, Oid table) {
  require_new_relation(name);
  const Oid oid = new_object_id();
  working_catalog().relations[oid] = RelationRow{name, kPublicNamespace, 'i', table, InvalidOid, {}};
  return oid;
}

int column_number(Oid table, const char* column) {
  const auto& columns = working_catalog().relations.at(table).columns;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == column) return static_cast<int>(i) + 1;
  }
  raise_error(kUndefinedColumn, "column \"%s\" of relation \"%s\" does not exist", column,
              working_catalog().relations.at(table).name.c_str());
}

// A table's indexes go first, then its row type, then the table, each announced just before
// its row is removed.
void drop_table(Oid table) {
  for (;;) {
    Oid index = InvalidOid;
    for (const auto& [oid, row] : working_catalog().relations) {
      if (row.kind == 'i' && row.table == table) index = oid;
    }
    if (index == InvalidOid) break;
    announce(OAT_DROP, RelationRelationId, index);
    working_catalog().relations.erase(index);
  }
  announce(OAT_DROP, TypeRelationId, working_catalog().relations.at(table).row_type);
  announce(OAT_DROP, RelationRelationId, table);
  working_catalog().relations.erase(table);
}

}  // namespace

void create_table(const void* arg) {
  const Words& w = words_of(arg);
  require_new_relation(w.items[0]);
  const Oid row_type = new_object_id();
  const Oid table = new_object_id();
  // The row type comes first, then the table's own row, then its indexes.
  announce(OAT_POST_CREATE, TypeRelationId, row_type);
  working_catalog().relations[table] = RelationRow{w.items[0], kPublicNamespace, 'r', InvalidOid, row_type, {}};
  announce(OAT_POST_CREATE, RelationRelationId, table);
  for (int i = 1; i < w.count; ++i) {
    const Oid index = create_index_row(w.items[i], table);
    announce(OAT_POST_CREATE, RelationRelationId, index);
  }
}

void rename_relation(const void* arg) {
  const Words& w = words_of(arg);
  const Oid oid = relation_named(w.items[0]);
  require_new_relation(w.items[1]);
  working_catalog().relations.at(oid).name = w.items[1];
  announce(OAT_POST_ALTER, RelationRelationId, oid);
  const Oid row_type = working_catalog().relations.at(oid).row_type;
  if (row_type != InvalidOid) announce(OAT_POST_ALTER, TypeRelationId, row_type);
}

void alter_table(const void* arg) {
  const Words& w = words_of(arg);
  const Oid table = relation_of_kind(w.items[0], 'r', "a table");
  if (w.count == 1) {
    announce(OAT_POST_ALTER, RelationRelationId, table);
    return;
  }
  const std::string_view action = w.items[1];
  const char* column = w.items[2];
  auto& columns = working_catalog().relations.at(table).columns;
  if (action == "add") {
    for (const auto& existing : columns) {
      if (existing == column) raise_error(kDuplicateColumn, "column \"%s\" of relation \"%s\" already exists", column, w.items[0]);
    }
    columns.emplace_back(checked_name(column));
    announce(OAT_POST_CREATE, RelationRelationId, table, static_cast<int>(columns.size()));
  } else if (action == "drop") {
    const int attnum = column_number(table, column);
    announce(OAT_DROP, RelationRelationId, table, attnum);
    // A dropped column keeps its number, as in the host.
    working_catalog().relations.at(table).columns[static_cast<size_t>(attnum) - 1] = "";
  } else {
    announce(OAT_POST_ALTER, RelationRelationId, table, column_number(table, column));
  }
}

void drop_tables(const void* arg) {
  const Words& w = words_of(arg);
  for (int i = 0; i < w.count; ++i) drop_table(relation_of_kind(w.items[i], 'r', "a table"));
}

void drop_index(const void* arg) {
  const Oid index = relation_of_kind(words_of(arg).items[0], 'i', "an index");
  announce(OAT_DROP, RelationRelationId, index);
  working_catalog().relations.erase(index);
}

void truncate_tables(const void* arg) {
  const Words& w = words_of(arg);
  for (int i = 0; i < w.count; ++i) announce(OAT_TRUNCATE, RelationRelationId, relation_of_kind(w.items[i], 'r', "a table"));
}

void create_database(const void* arg) {
  const char* name = words_of(arg).items[0];
  require_new_database(name);
  const Oid oid = new_object_id();
  working_catalog().databases[oid] = DatabaseRow{name, GetUserId()};
  announce(OAT_POST_CREATE, DatabaseRelationId, oid);
}

void rename_database(const void* arg) {
  const Words& w = words_of(arg);
  const Oid oid = database_named(w.items[0]);
  if (oid == current_database()) raise_error(kObjectInUse, "current database cannot be renamed");
  require_new_database(w.items[1]);
  working_catalog().databases.at(oid).name = w.items[1];
  announce(OAT_POST_ALTER, DatabaseRelationId, oid);
}

void alter_database(const void* arg) { announce(OAT_POST_ALTER, DatabaseRelationId, database_named(words_of(arg).items[0])); }

void drop_database(const void* arg) {
  const Oid oid = database_named(words_of(arg).items[0]);
  if (oid == current_database()) raise_error(kObjectInUse, "cannot drop the currently open database");
  announce(OAT_DROP, DatabaseRelationId, oid);
  working_catalog().databases.erase(oid);
}

void create_schema(const void* arg) {
  const char* name = words_of(arg).items[0];
  require_new(working_catalog().schemas, name, kDuplicateSchema, "schema");
  const Oid oid = new_object_id();
  working_catalog().schemas[oid] = SchemaRow{name};
  announce(OAT_POST_CREATE, NamespaceRelationId, oid);
}

void drop_schema(const void* arg) {
  const Oid oid = existing(working_catalog().schemas, words_of(arg).items[0], kInvalidSchemaName, "schema");
  announce(OAT_DROP, NamespaceRelationId, oid);
  working_catalog().schemas.erase(oid);
}

void create_role(const void* arg) {
  const char* name = words_of(arg).items[0];
  require_new_role(name);
  const Oid oid = new_object_id();
  working_catalog().roles[oid] = RoleRow{name};
  announce(OAT_POST_CREATE, AuthIdRelationId, oid);
}

void rename_role(const void* arg) {
  const Words& w = words_of(arg);
  const Oid oid = role_named(w.items[0]);
  if (oid == session_user()) raise_error(MAKE_SQLSTATE('0', 'A', '0', '0', '0'), "session user cannot be renamed");
  require_new_role(w.items[1]);
  working_catalog().roles.at(oid).name = w.items[1];
  announce(OAT_POST_ALTER, AuthIdRelationId, oid);
}

void drop_role(const void* arg) {
  const char* name = words_of(arg).items[0];
  const Oid oid = role_named(name);
  if (oid == session_user()) raise_error(kObjectInUse, "session user cannot be dropped");
  if (oid == GetUserId()) raise_error(kObjectInUse, "current user cannot be dropped");
  announce(OAT_DROP, AuthIdRelationId, oid);
  working_catalog().roles.erase(oid);
}

void set_role(const void* arg) {
  const char* name = words_of(arg).items[0];
  const Oid oid = existing(working_catalog().roles, name, MAKE_SQLSTATE('2', '2', '0', '2', '3'), "role");
  if (SessionSet_hook != nullptr) SessionSet_hook(name);
  set_current_role(oid);
}

void reset_role(const void*) {
  if (SessionReset_hook != nullptr) SessionReset_hook(nullptr);
  set_current_role(InvalidOid);
}

void discard_all(const void*) {
  if (DiscardAll_hook != nullptr) DiscardAll_hook(nullptr);
  set_current_role(InvalidOid);
}

}  // namespace hostsim::sql
