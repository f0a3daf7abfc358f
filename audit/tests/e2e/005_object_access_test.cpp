// Catalog changes announced to object_access_hook become metadata rows with the names read
// from the catalog; everything else passes through untouched, and the acting user is the
// effective one.
#include <gtest/gtest.h>

#include <regex>

#include "audit_scenario.hpp"

namespace norv::audit::testing {
namespace {

// event_name, user_name, db_name, table_name.
std::vector<Row> names_of(const std::vector<Row>& rows) { return columns_of(rows, {2, 4, 5, 6}); }

// Matches on column 2 of a full audit row and keeps the rows in file order. It has to run before
// names_of, since in a narrowed row index 2 is the database name.
std::vector<Row> rows_named(const std::vector<Row>& rows, const std::string& event_name) {
  std::vector<Row> out;
  for (const Row& row : rows) {
    if (row[2] == event_name) out.push_back(row);
  }
  return out;
}

// A TOAST relation is named after its table's object id, which the test does not know.
std::vector<Row> with_toast_ids_hidden(std::vector<Row> rows) {
  // Index 3 is the table name only in rows already narrowed by names_of; in a full row it is the
  // event type. The pattern is anchored at the front alone, so pg_toast_16390_index becomes
  // pg_toast_N_index and the index stays distinct from its table.
  for (Row& row : rows) row[3] = std::regex_replace(row[3], std::regex("^pg_toast_[0-9]+"), "pg_toast_N");
  return rows;
}

// Eighteen rows come from ten commands. Creating the table gives five, the rename, the three
// column changes and the truncation give one each, dropping the table gives five again with the
// dependents before the table, and the database commands give three. The indexes keep the names
// orders_note and orders_pkey after the table's rename, and a renamed table or database is
// recorded under its old name.
TEST(ObjectAccess, TablesAndDatabasesThroughTheirLives) {
  auto result = run("start\nsession A\n"
                    "A: create table orders column id integer primary key column note text index orders_note\n"
                    "A: alter table orders rename to orders_2026\n"
                    "A: alter table orders_2026 add column extra\n"
                    "A: alter table orders_2026 alter column extra\n"
                    "A: alter table orders_2026 drop column extra\n"
                    "A: truncate table orders_2026\n"
                    "A: drop table orders_2026\n"
                    "A: create database sales\n"
                    "A: alter database sales rename to sales_eu\n"
                    "A: drop database sales_eu\n"
                    "close A\nstop fast\n",
                    csv_conf());
  // One row for each relation the host announces: the table, its TOAST table and index (which
  // the host marks internal), the key's index and the other index; types, constraints and
  // namespace searches give none.
  const std::vector<Row> expected = {
      {"create table", "postgres", "", "orders"},
      {"create table", "postgres", "", "pg_toast_N"},
      {"create table", "postgres", "", "pg_toast_N_index"},
      {"create table", "postgres", "", "orders_pkey"},
      {"create table", "postgres", "", "orders_note"},
      {"alter table", "postgres", "", "orders"},        // the old name
      {"create table", "postgres", "", "orders_2026"},  // a column's change is its relation's
      {"alter table", "postgres", "", "orders_2026"},
      {"drop table", "postgres", "", "orders_2026"},
      {"truncate table", "postgres", "", "orders_2026"},
      {"drop table", "postgres", "", "orders_note"},
      {"drop table", "postgres", "", "orders_pkey"},
      {"drop table", "postgres", "", "pg_toast_N_index"},
      {"drop table", "postgres", "", "pg_toast_N"},
      {"drop table", "postgres", "", "orders_2026"},
      {"create database", "postgres", "sales", ""},
      {"alter database", "postgres", "sales", ""},
      {"drop database", "postgres", "sales_eu", ""},
  };
  auto rows = action_rows(result);
  // The ids are hidden after the narrowing, and the order of rows is compared too, so a missing,
  // extra or misplaced announcement fails here.
  EXPECT_EQ(with_toast_ids_hidden(names_of(rows)), expected) << result.read_file("audit.csv");
  // Event type and importance do not depend on the action or on whether a table or a database
  // changed.
  for (const Row& row : rows) {
    EXPECT_EQ(row[3], "changing metadata");
    EXPECT_EQ(row[8], "high");
  }
}

// A PostgreSQL name field is 64 bytes wide. A 63-byte name still leaves room for the ending zero,
// while a 64-byte name fills the field and has none, so its length must be bounded by the field's
// width. The rename records only the old 63-byte name, which leaves the database row as the one
// that shows all 64 characters.
TEST(ObjectAccess, NamesOfTheWholeNameFieldAreKept) {
  const std::string longest(63, 'n');
  const std::string full(64, 'u');
  auto result = run("start\nsession A\n"
                    "A: create table " + longest + "\n"
                    "A: alter table " + longest + " rename to " + full + "\n"
                    "A: create database " + full + "\n"
                    "close A\nstop fast\n",
                    csv_conf());
  const std::vector<Row> expected = {
      {"create table", "postgres", "", longest},
      {"alter table", "postgres", "", longest},
      {"create database", "postgres", full, ""},
  };
  EXPECT_EQ(names_of(action_rows(result)), expected) << result.read_file("audit.csv");
}

// pg_class (1259) and the database postgres (5) exist from the start.
TEST(ObjectAccess, ThePreviousHookGetsTheFiveArgumentsWhateverTheClass) {
  // The numbers of each call are the access, the class, the object and the sub-object, followed by
  // the argument pointer. Of the six calls only two give rows: access 2 on class 1259 is an
  // altered table and access 1 on class 1262 is a dropped database. Accesses 3 and 5 give none
  // even though their class is one of those two.
  auto result = run("start\nsession A\n"
                    "A: fire object_access_hook 2 1259 1259 3 4660\n"
                    "A: fire object_access_hook 1 1262 5 0 NULL\n"
                    "A: fire object_access_hook 3 1259 1259 0 NULL\n"
                    "A: fire object_access_hook 0 2615 424242 0 NULL\n"
                    "A: fire object_access_hook 4 1255 424242 0 16\n"
                    "A: fire object_access_hook 5 1262 5 0 NULL\n"
                    "close A\nstop fast\n",
                    csv_conf_after_fixture());
  const std::vector<Row> expected = {
      {"alter table", "postgres", "", "pg_class"},
      {"drop database", "postgres", "postgres", ""},
  };
  EXPECT_EQ(names_of(action_rows(result)), expected) << result.read_file("audit.csv");
  // Unknown objects of other classes are never looked up, so they cannot fail.
  EXPECT_TRUE(messages_at(result, "ERROR").empty()) << result.err;
  // The fixture prints the pointer in hexadecimal, so 4660 comes back as 0x1234 and 16 as 0x10.
  // Exactly one line for each call means the audit hook passes it on once, whether or not it made
  // a row.
  for (const char* call : {"(2, 1259, 1259, 3, 0x1234)", "(1, 1262, 5, 0, NULL)", "(3, 1259, 1259, 0, NULL)",
                           "(0, 2615, 424242, 0, NULL)", "(4, 1255, 424242, 0, 0x10)", "(5, 1262, 5, 0, NULL)"}) {
    EXPECT_EQ(result.logged(std::string("fixture: object_access_hook") + call).size(), 1u) << call;
  }
}

// Both lookups ask for an object id that does not exist, one for each catalog. Each ends its
// command with an ERROR, and the select fired afterwards shows that the session and the audit
// queue still work.
TEST(ObjectAccess, AnObjectMissingFromTheCatalogFailsWithTheCatalogClosed) {
  auto result = run("start\nsession A\n"
                    "A: fire object_access_hook 0 1259 424242 0 NULL\n"
                    "A: fire object_access_hook 2 1262 424242 0 NULL\n"
                    "A: fire DmlSelect_hook 'after the failures'\n"
                    "close A\nstop fast\n",
                    csv_conf_after_fixture());
  auto errors = messages_at(result, "ERROR");
  EXPECT_EQ(errors, (std::vector<std::string>{"panic: Relation not found!", "panic: Database not found"}));
  // PostgreSQL logs this warning when a relation is still open as its resource owner is released.
  EXPECT_TRUE(result.logged("relcache reference leak").empty());
  // The lookup comes before the call to the previous hook, so its failure keeps the fixture from
  // being reached. The prefix stops after the object id and thus matches whatever the other
  // arguments are.
  EXPECT_TRUE(result.logged("fixture: object_access_hook(0, 1259, 424242").empty());
  EXPECT_TRUE(result.logged("fixture: object_access_hook(2, 1262, 424242").empty());
  auto rows = action_rows(result);
  // The next check reads rows[0], so a wrong count must end the test here.
  ASSERT_EQ(rows.size(), 1u) << result.read_file("audit.csv");
  EXPECT_EQ(rows[0][7], "after the failures");
}

// Two ways of changing the effective user are covered: set role, and a SECURITY DEFINER function.
// The script runs while the role is vault_owner, which makes that role the function's owner. The
// call comes after reset role, when both the session user and the current role are postgres, so
// vault_owner can come only from the function's own context.
TEST(ObjectAccess, TheUserIsTheEffectiveOne) {
  auto result = run(std::string("start\n"
                                "file definer.sql\n"
                                "CREATE FUNCTION select_in_body() RETURNS void\n"
                                "  AS 'MODULE_PATHNAME', 'select_in_body' LANGUAGE C SECURITY DEFINER;\n"
                                "end\n"
                                "session A\n"
                                "A: create role auditor\n"
                                "A: create role vault_owner\n"
                                "A: create table by_session_user\n"
                                "A: set role auditor\n"
                                "A: create table after_set_role\n"
                                "A: set role vault_owner\n"
                                "A: script definer.sql ") +
                        NORV_AUDIT_DEFINER_FIXTURE +
                        "\n"
                        "A: reset role\n"
                        "A: select select_in_body\n"
                        "A: create table after_reset\n"
                        "close A\nstop fast\n",
                    csv_conf());
  auto rows = action_rows(result);
  const std::vector<Row> tables = {
      {"create table", "postgres", "", "by_session_user"},
      {"create table", "auditor", "", "after_set_role"},
      {"create table", "postgres", "", "after_reset"},
  };
  // The filter by event name leaves out the rows of the role commands and of the function's
  // select. The third table shows that reset role brings postgres back.
  EXPECT_EQ(names_of(rows_named(rows, "create table")), tables) << result.read_file("audit.csv");
  auto selects = rows_named(rows, "dml retrieving data");
  // The one select event is fired from inside the function's body, and its row is indexed below.
  ASSERT_EQ(selects.size(), 1u) << result.out << result.err;
  EXPECT_EQ(selects[0][4], "vault_owner");
}

}  // namespace
}  // namespace norv::audit::testing
