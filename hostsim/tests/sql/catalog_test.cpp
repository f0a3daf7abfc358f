/*
 * Checks what the object-access hook is told when catalog objects are created, altered and
 * dropped, and which rows are visible at that moment. The fixture installs a recorder that looks
 * up the object's name while the hook runs, once with a snapshot that sees the command's own
 * changes and once with the catalog snapshot. Tests run statements, compare the recorded list in
 * order, and clear it between steps so that setup statements do not count. The rest covers errors,
 * rollback, and relations closed wrongly or left open.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/catalog.h"
#include "host/hooks.h"
#include "sql/catalog_state.hpp"
#include "sql_session.hpp"

namespace hostsim::sql {
namespace {

using testing::run;

// A catalog name as the extension reads it: by object id through the object-id index.
std::string name_of(Oid catalog, Oid oid, Snapshot snapshot) {
  // Only pg_class and pg_database are handled: whatever is not pg_class is read as pg_database, so
  // callers must not pass another catalog.
  const Oid index = catalog == RelationRelationId ? ClassOidIndexId : DatabaseOidIndexId;
  ScanKeyData key;
  // The column number of pg_class serves both catalogs, which holds because oid has the same
  // number in each.
  ScanKeyInit(&key, Anum_pg_class_oid, BTEqualStrategyNumber, F_OIDEQ, ObjectIdGetDatum(oid));
  Relation relation = table_open(catalog, AccessShareLock);
  SysScanDesc scan = systable_beginscan(relation, index, true, snapshot, 1, &key);
  std::string name = "(none)";
  // No row means that this snapshot does not see the object, and the name stays "(none)".
  if (HeapTuple row = systable_getnext(scan)) {
    const NameData& n = catalog == RelationRelationId ? reinterpret_cast<Form_pg_class>(GETSTRUCT(row))->relname
                                                      : reinterpret_cast<Form_pg_database>(GETSTRUCT(row))->datname;
    // A name of the full 64 bytes has no NUL at its end, so the length is bounded; strlen would
    // read on past the field. The text is copied while the scan is still open.
    name.assign(n.data, strnlen(n.data, NAMEDATALEN));
  }
  // The scan ends before its relation is closed, and the lock mode is the one used to open it, as
  // a different one would be reported.
  systable_endscan(scan);
  table_close(relation, AccessShareLock);
  return name;
}

// One call of the hook. Both names are empty for classes other than relations and databases, and
// "(none)" where the row was not visible. sub_id is a column number, or 0 for the object as a
// whole.
struct Announcement {
  int access;
  Oid class_id;
  std::string self_name;
  std::string catalog_name;
  int sub_id;
  bool operator==(const Announcement&) const = default;
};

std::vector<Announcement> announcements;

// Gives InvalidOid for an unknown table instead of failing.
Oid table_oid(const char* name) { return find_by_name(working_catalog().relations, name).value_or(InvalidOid); }

// The names must be read here, inside the hook: once the command has ended, its changes are no
// longer news and the difference between the two snapshots is gone.
void record_announcement(ObjectAccessType access, Oid class_id, Oid object_id, int sub_id, void*) {
  const bool named = class_id == RelationRelationId || class_id == DatabaseRelationId;
  announcements.push_back({access, class_id, named ? name_of(class_id, object_id, &SnapshotSelfData) : "",
                           named ? name_of(class_id, object_id, &CatalogSnapshotData) : "", sub_id});
}

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_session();
    announcements.clear();
    // Set after init_session, so that nothing done there is recorded.
    object_access_hook = record_announcement;
  }
  void TearDown() override { object_access_hook = nullptr; }
};

// Lets GoogleTest print readable entries when two lists differ. It must stand in the namespace of
// Announcement to be found.
std::ostream& operator<<(std::ostream& os, const Announcement& a) {
  return os << "{" << a.access << ", " << a.class_id << ", " << a.self_name << ", " << a.catalog_name << ", "
            << a.sub_id << "}";
}

TEST_F(CatalogTest, TableIsAnnouncedWithItsTypesStorageKeyAndIndexesAndDroppedDependentsFirst) {
  ASSERT_FALSE(run("create table orders column id int primary key column note text index orders_date"));
  // The storage table for the text column is named after the object id of its owner, so a table
  // with id 16384 would have pg_toast_16384. The id is known only after the create.
  const std::string toast = "pg_toast_" + std::to_string(table_oid("orders"));
  const std::vector<Announcement> created{
      {OAT_NAMESPACE_SEARCH, NamespaceRelationId, "", "", 0},
      {OAT_POST_CREATE, TypeRelationId, "", "", 0},  // the row type
      {OAT_POST_CREATE, TypeRelationId, "", "", 0},  // its array type
      {OAT_POST_CREATE, RelationRelationId, "orders", "(none)", 0},
      {OAT_POST_CREATE, RelationRelationId, toast, "(none)", 0},
      {OAT_POST_CREATE, RelationRelationId, toast + "_index", "(none)", 0},
      {OAT_NAMESPACE_SEARCH, NamespaceRelationId, "", "", 0},
      {OAT_POST_CREATE, ConstraintRelationId, "", "", 0},
      {OAT_POST_CREATE, RelationRelationId, "orders_pkey", "(none)", 0},
      {OAT_POST_CREATE, RelationRelationId, "orders_date", "(none)", 0},
  };
  // New relations show their name to the self snapshot but "(none)" to the catalog snapshot, as
  // their rows were made by the command still running.
  EXPECT_EQ(announcements, created);

  announcements.clear();
  ASSERT_FALSE(run("drop table orders"));
  // Every drop is announced while its row still exists.
  const std::vector<Announcement> dropped{
      {OAT_DROP, RelationRelationId, "orders_date", "orders_date", 0},
      {OAT_DROP, RelationRelationId, "orders_pkey", "orders_pkey", 0},
      {OAT_DROP, ConstraintRelationId, "", "", 0},
      {OAT_DROP, RelationRelationId, toast + "_index", toast + "_index", 0},
      {OAT_DROP, RelationRelationId, toast, toast, 0},
      {OAT_DROP, TypeRelationId, "", "", 0},
      {OAT_DROP, TypeRelationId, "", "", 0},
      {OAT_DROP, RelationRelationId, "orders", "orders", 0},
  };
  // Dependents go before what they depend on: the indexes, the later one first, then the key's
  // constraint, the storage index before its table, the two types, and the table itself last.
  EXPECT_EQ(announcements, dropped);
}

TEST_F(CatalogTest, TableDefinitionErrorsComeBeforeAnythingIsMade) {
  const auto unknown_type = run("create table t column a widget");
  ASSERT_TRUE(unknown_type);
  EXPECT_EQ(unknown_type->message, "type \"widget\" does not exist");
  // Takes the name that the primary key of a table t would give its index, so that the create
  // below fails partway.
  ASSERT_FALSE(run("create table t_pkey"));
  announcements.clear();
  // The key's index name is taken: the table's own announcements went out, then the ERROR.
  const auto taken = run("create table t column a int primary key");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->message, "relation \"t_pkey\" already exists");
  // Although t was already announced, the error undoes the whole command and leaves no relation of
  // that name.
  EXPECT_FALSE(find_by_name(working_catalog().relations, "t"));
  // The lines lack a column type, the word "key" and an index name, and one asks for two primary
  // keys. All are syntax errors, 42601.
  for (const char* malformed : {"create table t column a", "create table t column a int primary",
                                "create table t column a int primary key column b int primary key",
                                "create table t index"}) {
    const auto error = run(malformed);
    ASSERT_TRUE(error) << malformed;
    EXPECT_EQ(error->sqlstate, "42601") << malformed;
  }
}

TEST_F(CatalogTest, IndexOfAPrimaryKeyCannotBeDroppedAlone) {
  ASSERT_FALSE(run("create table accounts column id bigint primary key"));
  // The key's index got its name from the table, accounts plus _pkey. It belongs to the constraint
  // of the same name, so dropping it alone is refused and the hint points to the constraint.
  const auto error = run("drop index accounts_pkey");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->sqlstate, "2BP01");
  EXPECT_EQ(error->message, "cannot drop index accounts_pkey because constraint accounts_pkey on table accounts requires it");
  EXPECT_EQ(error->hint, "You can drop constraint accounts_pkey on table accounts instead.");
  announcements.clear();
  // Renaming is allowed, and it takes the constraint along: the index is announced first, then the
  // constraint.
  ASSERT_FALSE(run("alter index accounts_pkey rename to accounts_key"));
  EXPECT_EQ(announcements, (std::vector<Announcement>{{OAT_POST_ALTER, RelationRelationId, "accounts_key", "accounts_pkey", 0},
                                                      {OAT_POST_ALTER, ConstraintRelationId, "", "", 0}}));
}

TEST_F(CatalogTest, RenameShowsTheNewNameToTheSelfSnapshotAndTheOldToTheCatalogSnapshot) {
  ASSERT_FALSE(run("create table before_rename"));
  announcements.clear();
  ASSERT_FALSE(run("alter table before_rename rename to after_rename"));
  // The table, then its row type, then the row type's array type.
  ASSERT_EQ(announcements.size(), 3u);
  EXPECT_EQ(announcements[0], (Announcement{OAT_POST_ALTER, RelationRelationId, "after_rename", "before_rename", 0}));
  EXPECT_EQ(announcements[1].class_id, TypeRelationId);
  EXPECT_EQ(announcements[2].class_id, TypeRelationId);

  // A database rename shows the same split between new and old name, but makes a single
  // announcement, as no types hang on it. At the drop both snapshots still see the row.
  ASSERT_FALSE(run("create database sales"));
  announcements.clear();
  ASSERT_FALSE(run("alter database sales rename to revenue"));
  EXPECT_EQ(announcements,
            (std::vector<Announcement>{{OAT_POST_ALTER, DatabaseRelationId, "revenue", "sales", 0}}));
  announcements.clear();
  ASSERT_FALSE(run("drop database revenue"));
  EXPECT_EQ(announcements, (std::vector<Announcement>{{OAT_DROP, DatabaseRelationId, "revenue", "revenue", 0}}));
}

TEST_F(CatalogTest, ColumnsAndTruncationAreAnnouncedOnTheirTable) {
  ASSERT_FALSE(run("create table items"));
  announcements.clear();
  // The table starts without columns, so price gets number 1 and name number 2. Column changes are
  // announced under the table's class and id with that number as sub_id; truncation concerns the
  // whole table and has 0. Both snapshots agree because the table came from an earlier command and
  // its name does not change.
  ASSERT_FALSE(run("alter table items add column price"));
  ASSERT_FALSE(run("alter table items add column name"));
  ASSERT_FALSE(run("alter table items alter column name"));
  ASSERT_FALSE(run("alter table items drop column price"));
  ASSERT_FALSE(run("truncate table items"));
  const std::vector<Announcement> expected{
      {OAT_POST_CREATE, RelationRelationId, "items", "items", 1},
      {OAT_POST_CREATE, RelationRelationId, "items", "items", 2},
      {OAT_POST_ALTER, RelationRelationId, "items", "items", 2},
      {OAT_DROP, RelationRelationId, "items", "items", 1},
      {OAT_TRUNCATE, RelationRelationId, "items", "items", 0},
  };
  EXPECT_EQ(announcements, expected);
}

TEST_F(CatalogTest, OtherClassesAnnounceWithoutCatalogNames) {
  ASSERT_FALSE(run("create schema reports"));
  ASSERT_FALSE(run("create role auditor"));
  ASSERT_FALSE(run("drop schema reports"));
  ASSERT_EQ(announcements.size(), 3u);
  // The casts give both sides of the comparison the same type.
  EXPECT_EQ(announcements[0].class_id, static_cast<Oid>(NamespaceRelationId));
  EXPECT_EQ(announcements[1].class_id, static_cast<Oid>(AuthIdRelationId));
  EXPECT_EQ(announcements[2].access, OAT_DROP);
}

TEST_F(CatalogTest, NameMayFillAll64BytesWithoutANul) {
  const std::string full(64, 'n');
  ASSERT_FALSE(run("create table " + full));
  // Entry 3 is the table itself, after the schema search and its two types. The name must come
  // back whole, without a cut at byte 63.
  EXPECT_EQ(announcements[3].self_name, full);
  // With one byte more, 65, the name is refused instead of being shortened.
  const auto error = run("create table " + full + "x");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->sqlstate, "42622");
}

TEST_F(CatalogTest, FailedCommandLeavesNoCatalogChange) {
  ASSERT_FALSE(run("create table kept"));
  ASSERT_TRUE(run("create table kept"));  // already exists
  // Inside the block the create succeeds, so it is the rollback alone that must take the table
  // away again.
  ASSERT_FALSE(run("begin"));
  ASSERT_FALSE(run("create table rolled_back"));
  ASSERT_FALSE(run("rollback"));
  EXPECT_FALSE(find_by_name(working_catalog().relations, "rolled_back"));
  EXPECT_TRUE(find_by_name(working_catalog().relations, "kept"));
}

TEST_F(CatalogTest, OpeningAnUnknownRelationIsAnError) {
  const auto error = hostsim::testing::catch_error([] { table_open(99999, AccessShareLock); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "could not open relation with OID 99999");
}

TEST_F(CatalogTest, ClosingWithAnotherLockModeIsReported) {
  Relation relation = table_open(DatabaseRelationId, AccessShareLock);
  // Throws away earlier reports, so that the one counted below can only come from the close.
  hostsim::testing::take_reports();
  table_close(relation, RowExclusiveLock);
  const auto reports = hostsim::testing::take_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "you don't own a lock of type RowExclusiveLock");
}

TEST_F(CatalogTest, RelationLeftOpenIsReportedAtTheCommandsEnd) {
  // Replaces the recorder with a hook that opens pg_class and never closes it. Creating a schema
  // makes one announcement, so one leak is expected; it is reported, but the command still
  // succeeds. TearDown removes this hook like the usual one.
  object_access_hook = [](ObjectAccessType, Oid, Oid, int, void*) { table_open(RelationRelationId, AccessShareLock); };
  hostsim::testing::take_reports();
  ASSERT_FALSE(run("create schema leaky"));
  const auto reports = hostsim::testing::take_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "relcache reference leak: relation \"pg_class\" not closed");
}

}  // namespace
}  // namespace hostsim::sql
