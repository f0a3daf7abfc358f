/*
 * Carries out data-definition and role statements on the working catalog and announces each change
 * to the access hook. An action gets its names as Words, resolves them, checks for clashes,
 * changes rows and announces, with drops announced while the row can still be looked up. Small
 * helpers do the name checks and raise the matching SQLSTATE. CREATE TABLE and DROP TABLE also
 * handle the objects that hang on a table: types, TOAST storage, indexes and a primary key's
 * constraint. An ERROR midway leaves the working catalog partly changed until catalog_abort
 * restores it.
 */
#include "ddl.hpp"

#include <cstdio>
#include <cstring>

#include "announce.hpp"
#include "catalog_state.hpp"
#include "elog/raise.hpp"
#include "host/catalog.h"
#include "host/elog.h"
#include "host/hooks.h"
#include "privileges.hpp"
#include "users.hpp"
#include "utility.hpp"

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
constexpr int kDependentObjectsStillExist = MAKE_SQLSTATE('2', 'B', 'P', '0', '1');
constexpr int kInsufficientPrivilege = MAKE_SQLSTATE('4', '2', '5', '0', '1');

bool is_word(const char* word, const char* expected) { return std::strcmp(word, expected) == 0; }

const Words& words_of(const void* arg) { return *static_cast<const Words*>(arg); }

// Names fill at most the 64 bytes of a name field, which then has no NUL.
const char* checked_name(const char* name) {
  // A name of exactly NAMEDATALEN bytes passes; one byte more is an ERROR.
  if (std::char_traits<char>::length(name) > NAMEDATALEN) {
    raise_error(kNameTooLong, "identifier \"%s\" is longer than %d bytes", name, NAMEDATALEN);
  }
  return name;
}

// The object of that name, or ERROR "<what> "<name>" does not exist".
template <class Row>
Oid existing(const std::map<Oid, Row>& rows, const char* name, int sqlstate, const char* what) {
  const auto oid = find_by_name(rows, name);
  // raise_error does not return, so the dereference below has a value.
  if (!oid) raise_error(sqlstate, "%s \"%s\" does not exist", what, name);
  return *oid;
}

// ERROR "<what> "<name>" already exists" when the name is taken.
template <class Row>
void require_new(const std::map<Oid, Row>& rows, const char* name, int sqlstate, const char* what) {
  // The length is checked before the look-up, so an overlong new name reports its length and not a
  // clash.
  if (find_by_name(rows, checked_name(name))) raise_error(sqlstate, "%s \"%s\" already exists", what, name);
}

Oid relation_named(const char* name) {
  return existing(working_catalog().relations, name, kUndefinedTable, "relation");
}

// An unknown name is reported before a wrong kind. TOAST tables have kind 't', so the statements
// that ask for 'r' refuse them as well.
Oid relation_of_kind(const char* name, char kind, const char* kind_text) {
  const Oid oid = relation_named(name);
  if (working_catalog().relations.at(oid).kind != kind) raise_error(kWrongObjectType, "\"%s\" is not %s", name, kind_text);
  return oid;
}

// The look-up goes by name alone and ignores namespaces, so tables and indexes share one set of
// names and a new table called pg_class clashes with the system table.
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
  // Must come before the row is made; afterwards the look-up would find the new index itself.
  require_new_relation(name);
  const Oid oid = new_object_id();
  working_catalog().relations[oid] = RelationRow{name, kPublicNamespace, 'i', table, InvalidOid, {}};
  return oid;
}

int column_number(Oid table, const char* column) {
  const auto& columns = working_catalog().relations.at(table).columns;
  for (size_t i = 0; i < columns.size(); ++i) {
    // Column numbers start at 1, and a dropped column's slot still counts: after dropping b from
    // a, b, c, column c is still number 3.
    if (columns[i] == column) return static_cast<int>(i) + 1;
  }
  raise_error(kUndefinedColumn, "column \"%s\" of relation \"%s\" does not exist", column,
              working_catalog().relations.at(table).name.c_str());
}

// The index, then the constraint it backs, each announced just before its row goes.
void drop_index_row(Oid index) {
  announce_drop(RelationRelationId, index);
  const Oid constraint = working_catalog().relations.at(index).constraint;
  if (constraint != InvalidOid) announce_drop(ConstraintRelationId, constraint);
  // Erased last, so that whoever handles the two announcements can still find the index row.
  working_catalog().relations.erase(index);
}

// The newest relation of that kind that belongs to the owner, or InvalidOid.
Oid dependent_relation(Oid owner, char kind) {
  Oid found = InvalidOid;
  for (const auto& [oid, row] : working_catalog().relations) {
    // No early exit: the map runs in ascending id order, so the last match has the highest id and
    // is the newest.
    if (row.kind == kind && row.table == owner) found = oid;
  }
  return found;
}

// What depends on the table goes first: its indexes (the newest first, each with its
// constraint), its TOAST storage, the array type and the row type; the table last.
void drop_table(Oid table) {
  // The search starts afresh after each drop, because drop_index_row erases from the map being
  // searched. It ends because each round removes one index.
  for (Oid index; (index = dependent_relation(table, 'i')) != InvalidOid;) drop_index_row(index);
  if (const Oid toast = dependent_relation(table, 't'); toast != InvalidOid) {
    // The TOAST index names the TOAST table as its table, so the loop above does not find it. It
    // has to go before the TOAST row that leads to it.
    for (Oid index; (index = dependent_relation(toast, 'i')) != InvalidOid;) drop_index_row(index);
    announce_drop(RelationRelationId, toast);
    working_catalog().relations.erase(toast);
  }
  // The reference stays valid while other rows come and go, since a std::map does not move its
  // elements; it ends with the erase below.
  const RelationRow& row = working_catalog().relations.at(table);
  if (row.array_type != InvalidOid) announce_drop(TypeRelationId, row.array_type);
  announce_drop(TypeRelationId, row.row_type);
  announce_drop(RelationRelationId, table);
  working_catalog().relations.erase(table);
}

// Walks the parts of a table definition after its name: "column C TYPE [primary key]" and
// "index I", as table_definition_fits has checked them.
template <class OnColumn, class OnIndex>
void walk_definition(const Words& w, OnColumn on_column, OnIndex on_index) {
  // For "t column id int primary key index i", count is 8: the column part at 1 takes five words,
  // the index part at 6 takes two, and the walk ends at 8. The words after a keyword are read
  // without a bounds check, so table_definition_fits must have accepted the list first.
  for (int i = 1; i < w.count;) {
    if (is_word(w.items[i], "index")) {
      on_index(w.items[i + 1]);
      i += 2;
      continue;
    }
    const bool key = i + 3 < w.count && is_word(w.items[i + 3], "primary");
    on_column(w.items[i + 1], w.items[i + 2], key);
    i += key ? 5 : 3;
  }
}

// Whether values of the type are of variable length, and so need TOAST storage.
bool variable_length_type(const char* type) {
  static constexpr const char* fixed[] = {"int",  "integer", "int2",      "int4",        "int8",  "smallint",
                                          "bigint", "boolean", "bool",    "oid",         "date",  "timestamp",
                                          "timestamptz", "real", "float4", "float8"};
  static constexpr const char* variable[] = {"text", "varchar", "bytea", "numeric", "json", "jsonb"};
  for (const char* name : fixed) {
    if (is_word(type, name)) return false;
  }
  for (const char* name : variable) {
    if (is_word(type, name)) return true;
  }
  raise_error(kUndefinedObject, "type \"%s\" does not exist", type);
}

// TOAST storage of a table: the TOAST table and its index, both made for the host's own use.
void create_toast_storage(Oid table) {
  char name[NAMEDATALEN];
  const Oid toast = new_object_id();
  // The table's id makes the name unique and keeps it short: with a ten-digit id the longer index
  // name has 25 characters, well within the buffer.
  std::snprintf(name, sizeof name, "pg_toast_%u", table);
  working_catalog().relations[toast] = RelationRow{name, kToastNamespace, 't', table, InvalidOid, {}};
  announce_create(RelationRelationId, toast, 0, true);
  const Oid index = new_object_id();
  std::snprintf(name, sizeof name, "pg_toast_%u_index", table);
  // The index belongs to the TOAST table, not to the user's table; drop_table relies on that link
  // to find it.
  working_catalog().relations[index] = RelationRow{name, kToastNamespace, 'i', toast, InvalidOid, {}};
  announce_create(RelationRelationId, index, 0, true);
}

// The index statement of a primary key, which the host runs as a subcommand of CREATE TABLE:
// the index row first, then the constraint and the index are announced.
void create_primary_key(const void* arg) {
  // The argument is a plain table id, unlike the Words that the other actions take.
  const Oid table = *static_cast<const Oid*>(arg);
  announce_namespace_search(kPublicNamespace);
  const std::string& table_name = working_catalog().relations.at(table).name;
  char name[NAMEDATALEN];
  // As the host shortens a generated name: the table's part gives way to the suffix.
  std::snprintf(name, sizeof name, "%.*s_pkey", static_cast<int>(std::min<size_t>(table_name.size(), NAMEDATALEN - 6)),
                table_name.c_str());
  // The generated name can be taken already, for example by an earlier index called t_pkey when
  // table t is created.
  require_new_relation(name);
  const Oid index = new_object_id();
  const Oid constraint = new_object_id();
  // The constraint has no row of its own; its id lives in the index row, where drops and renames
  // pick it up.
  working_catalog().relations[index] = RelationRow{name, kPublicNamespace, 'i', table, InvalidOid, {}, InvalidOid,
                                                   constraint};
  announce_create(ConstraintRelationId, constraint);
  announce_create(RelationRelationId, index);
}

}  // namespace

// Checks the shape alone, not types or name clashes, and changes nothing. A table name with no
// parts fits, since the loop then has nothing to refuse.
bool table_definition_fits(const void* arg) {
  const Words& w = words_of(arg);
  bool key_seen = false;
  for (int i = 1; i < w.count;) {
    // An "index" with no name after it falls through to the column test and is refused there.
    if (is_word(w.items[i], "index") && i + 1 < w.count) {
      i += 2;
      continue;
    }
    if (!is_word(w.items[i], "column") || i + 2 >= w.count) return false;
    i += 3;
    if (i < w.count && is_word(w.items[i], "primary")) {
      // A second primary key is refused, and "primary" must be followed by "key", because
      // walk_definition skips both words after seeing the first.
      if (key_seen || i + 1 >= w.count || !is_word(w.items[i + 1], "key")) return false;
      key_seen = true;
      i += 2;
    }
  }
  return true;
}

void create_table(const void* arg) {
  const Words& w = words_of(arg);
  const char* name = w.items[0];
  announce_namespace_search(kPublicNamespace);
  require_new_relation(name);
  // Every name and type is resolved before anything is made.
  bool needs_toast = false;
  bool primary_key = false;
  // This first walk collects and checks without touching the catalog, so a bad column name or type
  // raises an ERROR before any id is used or anything announced.
  walk_definition(
      w,
      [&](const char* column, const char* type, bool key) {
        checked_name(column);
        needs_toast |= variable_length_type(type);
        primary_key |= key;
      },
      [](const char* index) { checked_name(index); });
  // The order of these calls fixes the ids. If the next id is 16384, the row type gets 16384, the
  // array type 16385 and the table 16386; TOAST storage would follow with 16387 and 16388.
  const Oid row_type = new_object_id();
  const Oid array_type = new_object_id();
  const Oid table = new_object_id();
  // Types have no rows in this catalog, so their ids are kept in the table's row and announced on
  // their own.
  announce_create(TypeRelationId, row_type);
  announce_create(TypeRelationId, array_type);
  RelationRow& row = working_catalog().relations[table];
  row = RelationRow{name, kPublicNamespace, 'r', InvalidOid, row_type, {}, array_type};
  // The columns are filled in before the table is announced, so that the row is complete when the
  // hook looks at it.
  walk_definition(
      w, [&](const char* column, const char*, bool) { row.columns.emplace_back(column); }, [](const char*) {});
  announce_create(RelationRelationId, table);
  if (needs_toast) create_toast_storage(table);
  if (primary_key) {
    auto* key_table = static_cast<Oid*>(palloc(sizeof(Oid)));
    *key_table = table;
    run_subcommand(make_statement(T_IndexStmt, CMDTAG_CREATE_INDEX), create_primary_key, key_table);
  }
  // Named indexes come last, after the primary key, because their rows need the table's id. A name
  // that repeats an existing relation, the new table included, is an ERROR here.
  walk_definition(w, [](const char*, const char*, bool) {}, [&](const char* name) {
    const Oid index = create_index_row(name, table);
    announce_create(RelationRelationId, index);
  });
}

// The relation first; then a table's row type and its array type, or the constraint an index
// backs, which take the new name with it.
void rename_relation(const void* arg) {
  const Words& w = words_of(arg);
  const Oid oid = relation_named(w.items[0]);
  // The relation still has its old name here, so renaming it to the name it already has is
  // reported as a duplicate.
  require_new_relation(w.items[1]);
  working_catalog().relations.at(oid).name = w.items[1];
  announce_alter(RelationRelationId, oid);
  const RelationRow& row = working_catalog().relations.at(oid);
  if (row.row_type != InvalidOid) announce_alter(TypeRelationId, row.row_type);
  if (row.array_type != InvalidOid) announce_alter(TypeRelationId, row.array_type);
  // The constraint has no name to change: it shares the index's, so the new name already applies
  // to it.
  if (row.constraint != InvalidOid) announce_alter(ConstraintRelationId, row.constraint);
}

void alter_table(const void* arg) {
  const Words& w = words_of(arg);
  const Oid table = relation_of_kind(w.items[0], 'r', "a table");
  // With no action given, the catalog stays as it is and the table itself is announced as altered.
  if (w.count == 1) {
    announce_alter(RelationRelationId, table);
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
    // The new column sits at the end, so the size is its number: adding c to a table with a and b
    // announces 3. Slots of dropped columns are counted, and their numbers are not used again.
    announce_create(RelationRelationId, table, static_cast<int>(columns.size()));
  } else if (action == "drop") {
    const int attnum = column_number(table, column);
    // Announced before the name is blanked, while the column can still be found under it.
    announce_drop(RelationRelationId, table, attnum);
    // A dropped column keeps its number, as in the host.
    working_catalog().relations.at(table).columns[static_cast<size_t>(attnum) - 1] = "";
  } else {
    // Any action other than add and drop lands here. No column data changes, but an unknown column
    // still raises an ERROR.
    announce_alter(RelationRelationId, table, column_number(table, column));
  }
}

void drop_tables(const void* arg) {
  const Words& w = words_of(arg);
  // Each name is looked up after the tables before it have gone, so a table listed twice is not
  // found the second time.
  for (int i = 0; i < w.count; ++i) drop_table(relation_of_kind(w.items[i], 'r', "a table"));
}

void drop_index(const void* arg) {
  const Oid index = relation_of_kind(words_of(arg).items[0], 'i', "an index");
  const RelationRow& row = working_catalog().relations.at(index);
  // An index that backs a primary key may go only with its table. drop_table calls drop_index_row
  // directly and so passes by this check.
  if (row.constraint != InvalidOid) {
    const char* table = working_catalog().relations.at(row.table).name.c_str();
    // The report is built by hand because it carries a hint. At ERROR level errfinish does not
    // return, so the drop below is not reached.
    if (errstart(ERROR, nullptr)) {
      errcode(kDependentObjectsStillExist);
      errmsg("cannot drop index %s because constraint %s on table %s requires it", row.name.c_str(),
             row.name.c_str(), table);
      errhint("You can drop constraint %s on table %s instead.", row.name.c_str(), table);
      errfinish(__FILE_NAME__, __LINE__, nullptr);
    }
  }
  drop_index_row(index);
}

void truncate_tables(const void* arg) {
  const Words& w = words_of(arg);
  // Truncation changes no catalog row; the announcement is its whole effect here.
  for (int i = 0; i < w.count; ++i) announce_truncate(relation_of_kind(w.items[i], 'r', "a table"));
}

void create_database(const void* arg) {
  const char* name = words_of(arg).items[0];
  require_new_database(name);
  const Oid oid = new_object_id();
  // The owner is the current user, which after SET ROLE can differ from the session user.
  working_catalog().databases[oid] = DatabaseRow{name, GetUserId()};
  announce_create(DatabaseRelationId, oid);
}

void rename_database(const void* arg) {
  const Words& w = words_of(arg);
  const Oid oid = database_named(w.items[0]);
  // Tested before the new name, so renaming the open database reports it as in use even when the
  // new name is taken.
  if (oid == current_database()) raise_error(kObjectInUse, "current database cannot be renamed");
  require_new_database(w.items[1]);
  working_catalog().databases.at(oid).name = w.items[1];
  announce_alter(DatabaseRelationId, oid);
}

void alter_database(const void* arg) { announce_alter(DatabaseRelationId, database_named(words_of(arg).items[0])); }

void drop_database(const void* arg) {
  const Oid oid = database_named(words_of(arg).items[0]);
  if (oid == current_database()) raise_error(kObjectInUse, "cannot drop the currently open database");
  // The announcement comes after both checks, so a refused drop is not announced.
  announce_drop(DatabaseRelationId, oid);
  working_catalog().databases.erase(oid);
}

void create_schema(const void* arg) {
  const char* name = words_of(arg).items[0];
  require_new(working_catalog().schemas, name, kDuplicateSchema, "schema");
  const Oid oid = new_object_id();
  working_catalog().schemas[oid] = SchemaRow{name};
  announce_create(NamespaceRelationId, oid);
}

void drop_schema(const void* arg) {
  const Oid oid = existing(working_catalog().schemas, words_of(arg).items[0], kInvalidSchemaName, "schema");
  announce_drop(NamespaceRelationId, oid);
  working_catalog().schemas.erase(oid);
}

void create_role(const void* arg) {
  const Words& w = words_of(arg);
  const char* name = w.items[0];
  // The presence of a second word asks for a superuser; its text is not looked at here.
  const bool superuser = w.count == 2;
  if (superuser && !is_superuser(GetUserId())) {
    raise_error(kInsufficientPrivilege, "permission denied to create role");
  }
  require_new_role(name);
  const Oid oid = new_object_id();
  working_catalog().roles[oid] = RoleRow{name, superuser};
  announce_create(AuthIdRelationId, oid);
}

void rename_role(const void* arg) {
  const Words& w = words_of(arg);
  const Oid oid = role_named(w.items[0]);
  // The test is on the session user, not on the current one, so a role taken on with SET ROLE can
  // be renamed.
  if (oid == session_user()) raise_error(MAKE_SQLSTATE('0', 'A', '0', '0', '0'), "session user cannot be renamed");
  require_new_role(w.items[1]);
  working_catalog().roles.at(oid).name = w.items[1];
  announce_alter(AuthIdRelationId, oid);
}

void drop_role(const void* arg) {
  const char* name = words_of(arg).items[0];
  const Oid oid = role_named(name);
  if (oid == session_user()) raise_error(kObjectInUse, "session user cannot be dropped");
  // Session user and current user differ after SET ROLE, so both need a test.
  if (oid == GetUserId()) raise_error(kObjectInUse, "current user cannot be dropped");
  // A role that still holds privileges must stay, or the catalog would keep grants to an id with
  // no role behind it.
  if (holds_privileges(oid)) {
    raise_error(kDependentObjectsStillExist, "role \"%s\" cannot be dropped because some objects depend on it", name);
  }
  announce_drop(AuthIdRelationId, oid);
  working_catalog().roles.erase(oid);
}

void set_role(const void* arg) {
  const char* name = words_of(arg).items[0];
  // An unknown role gets SQLSTATE 22023 here instead of the 42704 that role_named raises, and the
  // ERROR comes before the hook is called.
  const Oid oid = existing(working_catalog().roles, name, MAKE_SQLSTATE('2', '2', '0', '2', '3'), "role");
  // The hook runs before the switch, so an ERROR raised in it leaves the current role as it was.
  if (SessionSet_hook != nullptr) SessionSet_hook(name);
  set_current_role(oid);
}

void reset_role(const void*) {
  // The same order as in set_role: hook first, then the change. The hook gets a null name, as
  // there is no role to pass.
  if (SessionReset_hook != nullptr) SessionReset_hook(nullptr);
  set_current_role(InvalidOid);
}

void discard_all(const void*) {
  if (DiscardAll_hook != nullptr) DiscardAll_hook(nullptr);
  // Of the session's state, the role is what this action itself resets, and it does so after the
  // hook has run.
  set_current_role(InvalidOid);
}

}  // namespace hostsim::sql
